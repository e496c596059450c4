// The checkpoint converter on a small checkpoint in the hub layout, written here from the same
// random weights as a directly generated model: both folders must hold the same tensors.
#include "Platform/ML/MLError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/stages/WhisperCheckpoint.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

runtime::WhisperDimensions smallDimensions() {
    runtime::WhisperDimensions d;
    d.audioState = d.textState = 32;
    d.audioHeads = d.textHeads = 2;
    d.audioLayers = d.textLayers = 2;
    d.alignmentHeads = {{1, 0}, {1, 1}};
    return d;
}

// Writes a hub-layout checkpoint of `d` with every tensor but `leaveOut`.
void writeCheckpoint(const fs::path& folder, const runtime::WhisperDimensions& d, const std::string& leaveOut = "") {
    fs::create_directories(folder);
    // The writer asks for every tensor it needs: record names and shapes (no prefill: quicker).
    auto dimensions = d;
    dimensions.multilingual = false;
    auto random = runtime::randomWhisperTensors(5);
    std::vector<TensorData> tensors;
    runtime::writeWhisperModel(folder / "scratch", dimensions, [&](const std::string& name, const std::vector<int64_t>& shape) {
        auto values = random(name, shape);
        const std::string hub = "model." + runtime::hubTensorName(name);
        if (hub != leaveOut) {
            tensors.push_back(TensorData::of<float>(hub, shape, values));
        }
        return values;
    });
    fs::remove_all(folder / "scratch");
    writeSafetensors(folder / "model.safetensors", tensors);
    std::ofstream(folder / "config.json") << R"({"num_mel_bins": 80, "max_source_positions": 1500, "d_model": 32,
        "encoder_attention_heads": 2, "encoder_layers": 2, "decoder_attention_heads": 2, "decoder_layers": 2,
        "vocab_size": 51865, "max_target_positions": 448})";
    std::ofstream(folder / "generation_config.json") << R"({"alignment_heads": [[1, 0], [1, 1]]})";
    std::ostringstream tokenizer;
    tokenizer << R"({"added_tokens": [{"id": 50257, "content": "<|endoftext|>"}, {"id": 50258, "content": "<|startoftranscript|>"})";
    for (int i = 0; i < 99; ++i) {
        tokenizer << R"(, {"id": )" << 50259 + i << R"(, "content": "<|l)" << i << R"(|>"})";
    }
    tokenizer << R"(, {"id": 50358, "content": "<|translate|>"}, {"id": 50359, "content": "<|transcribe|>"}]})";
    std::string text = tokenizer.str();
    text.replace(text.find("<|l0|>"), 6, "<|en|>");
    std::ofstream(folder / "tokenizer.json") << text;
}

} // namespace

TEST(MLRuntimeConverter, HubCheckpointBecomesTheSameModelAsTheGenerator) {
    const fs::path root = fs::path(::testing::TempDir()) / ("murmelo-converter-" + std::to_string(getpid()));
    fs::remove_all(root);
    const auto d = smallDimensions();
    writeCheckpoint(root / "checkpoint", d);
    runtime::writeWhisperModel(root / "generated", d, runtime::randomWhisperTensors(5));
    auto sameStage = [&](const char* stage) {
        EXPECT_EQ(contents(root / "converted" / stage / "weights.safetensors"),
                  contents(root / "generated" / stage / "weights.safetensors"))
            << stage;
        EXPECT_EQ(contents(root / "converted" / stage / "model.json"), contents(root / "generated" / stage / "model.json"))
            << stage;
    };

    // The approximate prefill stage only when asked.
    runtime::convertWhisperCheckpoint(root / "checkpoint", root / "converted");
    for (const char* stage : {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        sameStage(stage);
    }
    EXPECT_TRUE(fs::exists(root / "converted" / "MelSpectrogram.mlmodelc" / "model.json"));
    EXPECT_FALSE(fs::exists(root / "converted" / "TextDecoderContextPrefill.mlmodelc"));
    EXPECT_EQ(contents(root / "converted" / "tokenizer.json"), contents(root / "checkpoint" / "tokenizer.json"));

    // Over the model folder just written: allowed, and with the stage this time.
    runtime::convertWhisperCheckpoint(root / "checkpoint", root / "converted", runtime::PrefillStage::approximate);
    sameStage("TextDecoderContextPrefill.mlmodelc");
    const auto prefill = readStageDescription(root / "converted" / "TextDecoderContextPrefill.mlmodelc");
    EXPECT_EQ(prefill.dimension("language_count"), 99);
    EXPECT_EQ(prefill.dimension("transcribe_token"), 50359);
    // Without it again: the earlier table must not stay beside other weights.
    runtime::convertWhisperCheckpoint(root / "checkpoint", root / "converted");
    EXPECT_FALSE(fs::exists(root / "converted" / "TextDecoderContextPrefill.mlmodelc"));

    // A checkpoint without a tensor the model needs: the error names the file and the tensor.
    writeCheckpoint(root / "incomplete", d, "model.decoder.layer_norm.bias");
    try {
        runtime::convertWhisperCheckpoint(root / "incomplete", root / "failed");
        FAIL() << "a missing tensor must fail";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("model.safetensors"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("model.decoder.layer_norm.bias"), std::string::npos) << error.what();
    }

    // A folder that holds something else is refused before anything is written; an empty one is used.
    fs::create_directories(root / "other");
    std::ofstream(root / "other" / "notes.txt") << "keep";
    try {
        runtime::convertWhisperCheckpoint(root / "checkpoint", root / "other");
        FAIL() << "a folder that is not a model folder must be refused";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("not a model folder"), std::string::npos) << error.what();
    }
    EXPECT_EQ(contents(root / "other" / "notes.txt"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "other"), fs::directory_iterator()), 1);
    EXPECT_FALSE(runtime::isWhisperModelFolder(root / "other"));
    fs::create_directories(root / "empty");
    runtime::convertWhisperCheckpoint(root / "checkpoint", root / "empty");
    EXPECT_TRUE(runtime::isWhisperModelFolder(root / "empty"));
    fs::remove_all(root);
}
