// The model host against a loopback model hub. The trained test model is served as a public Whisper
// checkpoint in the hub's layout; the host downloads it, converts it into our format, loads it and
// the pipeline recognises speech in a WAV file. A second host on the same folder finds it without
// downloading; a transfer cut short fails with reason "network" and leaves nothing that looks complete.
#include "Murmelo/Live/CheckpointDownloader.h"
#include "Murmelo/Live/WhisperModel.h"

#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Defaults/FileDefaults.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/stages/WhisperCheckpoint.h"
#include "support/FakeHub.h"
#include "support/ScratchFolder.h"
#include "support/WordErrors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sstream>

using namespace murmelo;
namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::defaults::FileDefaults;
using testsupport::FakeHub;
using testsupport::ScratchFolder;
using testsupport::editDistance;
using testsupport::words;
using State = WhisperModel::State;

namespace murmelo {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of the
// state type. A failed comparison of states then prints their JSON instead of raw bytes.
inline void PrintTo(const WhisperModelState& state, std::ostream* out) {
    *out << state.json().dump();
}
} // namespace murmelo

namespace {

const fs::path kSpeechModel = fs::path(MURMELO_SOURCE_DIR) / "tests" / "fixtures" / "speech-model";
constexpr const char* kVariant = "openai_whisper-base";
// Serves both as the folder below the hub root and as the repository name passed to cutOnce, so
// the served files and the cut must agree on it.
constexpr const char* kRepo = "openai/whisper-base";

// The trained model's weights under the hub's tensor names, with the checkpoint's configuration
// files, in <hubRoot>/openai/whisper-base.
void writeCheckpoint(const fs::path& folder) {
    fs::create_directories(folder);
    const auto encoder = ml::readStageDescription(kSpeechModel / "AudioEncoder.mlmodelc");
    const auto decoder = ml::readStageDescription(kSpeechModel / "TextDecoder.mlmodelc");
    std::vector<ml::TensorData> tensors;
    // The loop walks pointers to the two local descriptions, so nothing is copied and the address
    // alone tells which prefix a stage's tensors get.
    for (const auto* stage : {&encoder, &decoder}) {
        const auto weights = ml::WeightSet::read(stage->folder / stage->weightsFile);
        const std::string prefix = stage == &encoder ? "encoder." : "decoder.";
        for (const auto& name : weights->names()) {
            const auto& view = weights->tensor(name);
            ml::TensorData tensor{"model." + ml::runtime::hubTensorName(prefix + name), view.dataType, view.shape, {}};
            // The bytes are copied because the weight set lives for one pass of the outer loop,
            // while the tensors are written only after both stages are collected.
            tensor.bytes.assign(view.data, view.data + view.byteSize);
            tensors.push_back(std::move(tensor));
        }
    }
    ml::writeSafetensors(folder / "model.safetensors", tensors);

    // Audio-side sizes and the model width come from the encoder, text-side sizes from the
    // decoder, so the configuration follows the fixture's weights if the model is trained again.
    const nlohmann::json config = {
        {"num_mel_bins", encoder.dimension("n_mels")},
        {"max_source_positions", encoder.dimension("n_audio_ctx")},
        {"d_model", encoder.dimension("n_audio_state")},
        {"encoder_attention_heads", encoder.dimension("n_audio_head")},
        {"encoder_layers", encoder.dimension("n_audio_layer")},
        {"decoder_attention_heads", decoder.dimension("n_text_head")},
        {"decoder_layers", decoder.dimension("n_text_layer")},
        {"vocab_size", decoder.dimension("n_vocab")},
        {"max_target_positions", decoder.dimension("n_text_ctx")},
    };
    ScratchFolder::write(folder / "config.json", config.dump());
    // Starts as an explicit array so that a model without alignment heads is written as [] and not
    // as null.
    nlohmann::json heads = nlohmann::json::array();
    const auto& flat = decoder.dimensionList("alignment_heads");
    // The stage keeps the heads as one flat list of pairs: 3, 1, 4, 2 becomes [[3,1],[4,2]].
    // Testing i + 1 against the size handles an empty list without unsigned wrap-around and leaves
    // out an unpaired last number.
    for (size_t i = 0; i + 1 < flat.size(); i += 2) heads.push_back({flat[i], flat[i + 1]});
    ScratchFolder::write(folder / "generation_config.json", nlohmann::json{{"alignment_heads", heads}}.dump());
    // copy_file throws when the target exists, so the folder must not already hold these files.
    for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) fs::copy_file(kSpeechModel / file, folder / file);
}

// The checkpoint is built once for the suite and only served from then on. Hub, model folder,
// defaults and recordings are members, so each test starts with nothing downloaded.
class WhisperModelHub : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hubRoot = new ScratchFolder();
        writeCheckpoint(hubRoot->path() / kRepo);
    }
    static void TearDownTestSuite() {
        delete hubRoot;
        hubRoot = nullptr;
    }

    // The callbacks capture the fixture and the options keep a pointer to the store, so both must
    // outlive the host. Recording takes the mutex because a callback may arrive on another thread
    // than the test's.
    std::unique_ptr<WhisperModel> makeHost(FileDefaults& store) {
        WhisperModel::Options options;
        options.defaults = &store;
        options.modelsFolder = models;
        options.variant = kVariant;
        options.downloader = std::make_shared<CheckpointDownloader>(hub.endpoint());
        options.log = [this](std::string_view line) {
            std::lock_guard guard(mutex);
            logs.emplace_back(line);
        };
        options.progressInterval = std::chrono::milliseconds(5);
        // The model is a few MB; the machine's own free space must not decide the test.
        options.freeBytes = [](const std::filesystem::path&) { return std::optional<uint64_t>(10'000'000'000ull); };
        auto host = std::make_unique<WhisperModel>(options);
        // Installed before the host is handed out, so the record begins with the first state that
        // load() reports.
        host->setOnState([this](const State& state) {
            std::lock_guard guard(mutex);
            states.push_back(state);
        });
        return host;
    }

    static inline ScratchFolder* hubRoot = nullptr;
    // Reads hubRoot while the fixture is being constructed, which works because SetUpTestSuite
    // runs before the first fixture exists.
    FakeHub hub{hubRoot->path()};
    ScratchFolder scratch;
    fs::path models = scratch / "Models";
    // The expected locations are spelled out here, not asked of the host, so a change to its
    // folder layout shows up as a failing test. Each path builds on the member above it, so the
    // declaration order matters.
    fs::path variantFolder = models / "models" / "quarnelinc" / "ondrel-coreml" / kVariant;
    fs::path checkpointFolder = models / "models" / "openai" / "whisper-base";
    FileDefaults defaults{scratch / "defaults.json"};
    std::mutex mutex;
    std::vector<State> states;
    std::vector<std::string> logs;
};

} // namespace

TEST_F(WhisperModelHub, DownloadsConvertsLoadsAndTranscribes) {
    {
        // This host dies at the end of the block, so the second one can learn of the model only
        // from the folder and the defaults.
        auto host = makeHost(defaults);
        EXPECT_FALSE(host->noteLaunch());
        const auto pipeline = host->load();
        ASSERT_NE(pipeline, nullptr);
        EXPECT_EQ(host->state(), State::ready());

        {
            std::lock_guard guard(mutex);
            ASSERT_GE(states.size(), 3u);
            EXPECT_EQ(states.front(), State::downloading(0));
            EXPECT_EQ(states[states.size() - 2].kind, State::Kind::loading);
            EXPECT_TRUE(states[states.size() - 2].first);
            EXPECT_EQ(states.back(), State::ready());
            double last = 0;
            // The first state and the last two were checked above, so the loop covers what lies
            // between: with five states it visits 1 and 2, with three it does not run. Progress
            // must rise strictly from 0, so a repeated value fails too, and it stays at or below
            // 0.99 until loading begins.
            for (size_t i = 1; i + 2 < states.size(); ++i) {
                EXPECT_EQ(states[i].kind, State::Kind::downloading);
                EXPECT_GT(states[i].progress, last);
                EXPECT_LE(states[i].progress, 0.99);
                last = states[i].progress;
            }
        }
        for (const char* stage : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
            EXPECT_TRUE(fs::exists(variantFolder / stage / "model.json")) << stage;
        }
        // Conversion must leave no working folder beside the result, here
        // .openai_whisper-base.partial.
        EXPECT_FALSE(fs::exists(variantFolder.parent_path() / (std::string(".") + kVariant + ".partial")));
        // The checkpoint's weights are gone once converted; its tokenizer stays for the engine.
        EXPECT_FALSE(fs::exists(checkpointFolder / "model.safetensors"));
        EXPECT_TRUE(fs::exists(checkpointFolder / "tokenizer.json"));
        EXPECT_TRUE(fs::exists(checkpointFolder / "tokenizer_config.json"));
        EXPECT_EQ(defaults.string("whisperModelFolder"), variantFolder.string());
        EXPECT_EQ(defaults.string("whisperModelPrepared"), kVariant);

        const std::string sentence = "the children walk home every night";
        const auto wav = scratch / "speech.wav";
        // Needs espeak-ng on the machine; without it the shell returns a non-zero status and the
        // test stops here. The single quotes hold only while neither the path nor the sentence
        // contains one.
        const std::string command = "espeak-ng -v en-us -s 160 -w '" + wav.string() + "' '" + sentence + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto result = pipeline->transcribeResult(
            wav.string(), ondrel::DecodingOptions({.language = "en", .skipSpecialTokens = true}));
        ASSERT_NE(result, nullptr);
        const std::string heard = result->text.get();
        // Synthetic speech and a small model need some slack: two word edits are allowed in a
        // sentence of six words.
        EXPECT_LE(editDistance(words(sentence), words(heard)), 2u) << heard;
    }

    // A second host on the same folder and defaults finds the model and asks the hub for nothing.
    hub.clearRequests();
    auto second = makeHost(defaults);
    EXPECT_TRUE(second->downloaded());
    EXPECT_TRUE(second->noteLaunch());
    EXPECT_NE(second->load(), nullptr);
    EXPECT_EQ(second->state(), State::ready());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(WhisperModelHub, ACutTransferFailsWithNetworkAndLeavesNothingComplete) {
    // The cut applies to one transfer only; the retry at the end goes through the same hub and
    // host and has to succeed.
    hub.cutOnce(kRepo, "model.safetensors", 4096);
    auto host = makeHost(defaults);
    try {
        host->load();
        FAIL() << "the cut transfer must fail the load";
    } catch (const WhisperModel::ModelError& error) {
        // Only a ModelError is caught, so another exception type fails the test. The state must
        // carry the same reason and text as the exception.
        EXPECT_EQ(error.failure, WhisperModel::Failure::network);
        EXPECT_EQ(host->state(), State::failed(WhisperModel::Failure::network, error.what()));
    }
    EXPECT_FALSE(host->downloaded());
    EXPECT_FALSE(defaults.string("whisperModelFolder").has_value());
    EXPECT_FALSE(fs::exists(variantFolder));
    EXPECT_FALSE(fs::exists(variantFolder.parent_path() / (std::string(".") + kVariant + ".partial")));
    // After a success the tokenizer files stay in this folder; after a failure the folder itself
    // must be gone.
    EXPECT_FALSE(fs::exists(checkpointFolder));

    // The failure does not stick: the next load fetches the whole checkpoint again.
    EXPECT_NE(host->load(), nullptr);
    EXPECT_TRUE(host->downloaded());
}
