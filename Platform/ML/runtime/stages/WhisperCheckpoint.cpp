/*
 * Converts a Whisper checkpoint in the hub layout into a model folder. It first fills one set of
 * dimensions from the configuration, the optional generation settings and the tokenizer's special
 * tokens, in that order, because the token defaults depend on the vocabulary size. The writer then
 * requests tensors under our names, and a table of patterns translates each request into the name
 * stored in the checkpoint. Last, the tokenizer files in the output are brought into line with
 * this checkpoint's.
 */
#include "Platform/ML/runtime/stages/WhisperCheckpoint.h"

#include "Platform/Foundation/Json.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace platform::ml::runtime {

namespace fs = std::filesystem;

namespace {

// Parser exceptions are rethrown as MLModelError, because their own text does not say which file
// was being read.
nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw MLModelError(file.string() + ": cannot be read");
    }
    try {
        return nlohmann::json::parse(in);
    } catch (const std::exception& error) {
        throw MLModelError(file.string() + ": " + error.what());
    }
}

// Has no fallback: an absent key, a null or a number written as 80.0 all raise the same error.
int required(const nlohmann::json& config, const char* key, const fs::path& file) {
    if (!config.contains(key) || !config[key].is_number_integer()) {
        throw MLModelError(file.string() + ": no integer \"" + key + "\"");
    }
    return config[key].get<int>();
}

// Our name → the hub's name.
std::string hubNameOf(const std::string& ours) {
    // Static, so the patterns are compiled once, on the first call. Each is anchored at the start
    // and the first match wins. For example, decoder.blocks.3.cross_attn.key.weight becomes
    // decoder.layers.3.encoder_attn.k_proj.weight. The self-attention patterns cannot take that
    // name, since they need attn directly after the block number.
    static const std::vector<std::pair<std::regex, std::string>> rules = {
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.attn\.query\.)"), "$1.layers.$2.self_attn.q_proj."},
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.attn\.key\.)"), "$1.layers.$2.self_attn.k_proj."},
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.attn\.value\.)"), "$1.layers.$2.self_attn.v_proj."},
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.attn\.out\.)"), "$1.layers.$2.self_attn.out_proj."},
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.attn_ln\.)"), "$1.layers.$2.self_attn_layer_norm."},
        {std::regex(R"(^decoder\.blocks\.(\d+)\.cross_attn\.query\.)"), "decoder.layers.$1.encoder_attn.q_proj."},
        {std::regex(R"(^decoder\.blocks\.(\d+)\.cross_attn\.key\.)"), "decoder.layers.$1.encoder_attn.k_proj."},
        {std::regex(R"(^decoder\.blocks\.(\d+)\.cross_attn\.value\.)"), "decoder.layers.$1.encoder_attn.v_proj."},
        {std::regex(R"(^decoder\.blocks\.(\d+)\.cross_attn\.out\.)"), "decoder.layers.$1.encoder_attn.out_proj."},
        {std::regex(R"(^decoder\.blocks\.(\d+)\.cross_attn_ln\.)"), "decoder.layers.$1.encoder_attn_layer_norm."},
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.mlp_ln\.)"), "$1.layers.$2.final_layer_norm."},
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.mlp\.0\.)"), "$1.layers.$2.fc1."},
        {std::regex(R"(^(encoder|decoder)\.blocks\.(\d+)\.mlp\.2\.)"), "$1.layers.$2.fc2."},
        {std::regex(R"(^encoder\.ln_post\.)"), "encoder.layer_norm."},
        {std::regex(R"(^decoder\.ln\.)"), "decoder.layer_norm."},
        {std::regex(R"(^(encoder|decoder)\.positional_embedding$)"), "$1.embed_positions.weight"},
        {std::regex(R"(^decoder\.token_embedding\.weight$)"), "decoder.embed_tokens.weight"},
    };
    for (const auto& [pattern, replacement] : rules) {
        if (std::regex_search(ours, pattern)) {
            // Only the matched prefix is replaced; the rest of the name, such as weight or bias,
            // is carried over unchanged.
            return std::regex_replace(ours, pattern, replacement, std::regex_constants::format_first_only);
        }
    }
    return ours; // encoder.conv1.weight and the like keep their names
}

// Special tokens from tokenizer.json's added tokens, when it lists them.
void readSpecialTokens(const fs::path& file, WhisperDimensions& d) {
    // Sets defaults from the vocabulary size, which must already be filled in. They stand wherever
    // the file is absent or does not list a token.
    d.setTokensForVocabulary();
    if (!fs::exists(file)) {
        return;
    }
    const auto document = readJson(file);
    std::map<std::string, int> ids;
    for (const auto& token : document.value("added_tokens", nlohmann::json::array())) {
        if (token.contains("content") && token.contains("id")) {
            ids[token["content"].get<std::string>()] = token["id"].get<int>();
        }
    }
    // Gives -1 for a token that is not listed, so the tests for 0 or more below mean that it was
    // found.
    auto id = [&](const char* text) { return ids.count(text) ? ids[text] : -1; };
    if (id("<|startoftranscript|>") >= 0) {
        d.startOfTranscript = id("<|startoftranscript|>");
    }
    // The language settings are replaced together or not at all, so that listed and default ids
    // never mix. The languages are taken to fill the ids from English up to the translate token:
    // 50259 and 50358 give 99 of them. Requiring translate to be the larger keeps the count
    // positive.
    if (id("<|en|>") >= 0 && id("<|translate|>") > id("<|en|>") && id("<|transcribe|>") >= 0) {
        d.multilingual = d.vocabulary >= 51865;
        d.languageTokenBegin = id("<|en|>");
        d.languageCount = id("<|translate|>") - d.languageTokenBegin;
        d.translateToken = id("<|translate|>");
        d.transcribeToken = id("<|transcribe|>");
    }
}

} // namespace

std::string hubTensorName(const std::string& ours) {
    return hubNameOf(ours);
}

void convertWhisperCheckpoint(const fs::path& source, const fs::path& output, PrefillStage prefill) {
    checkModelFolderTarget(output); // before the checkpoint is read, which can take a while
    const fs::path configFile = source / "config.json";
    const auto config = readJson(configFile);
    WhisperDimensions d;
    d.melCount = required(config, "num_mel_bins", configFile);
    d.audioContext = required(config, "max_source_positions", configFile);
    // The checkpoint has a single width, which serves both the encoder and the decoder.
    d.audioState = d.textState = required(config, "d_model", configFile);
    d.audioHeads = required(config, "encoder_attention_heads", configFile);
    d.audioLayers = required(config, "encoder_layers", configFile);
    d.textHeads = required(config, "decoder_attention_heads", configFile);
    d.textLayers = required(config, "decoder_layers", configFile);
    d.vocabulary = required(config, "vocab_size", configFile);
    d.textContext = required(config, "max_target_positions", configFile);
    // Empties any preset list, so the heads come only from this checkpoint; without generation
    // settings the list stays empty.
    d.alignmentHeads.clear();
    if (fs::exists(source / "generation_config.json")) {
        const auto generation = readJson(source / "generation_config.json");
        for (const auto& pair : generation.value("alignment_heads", nlohmann::json::array())) {
            d.alignmentHeads.emplace_back(pair.at(0).get<int>(), pair.at(1).get<int>());
        }
    }
    readSpecialTokens(source / "tokenizer.json", d);

    const auto weights = WeightSet::read(source / "model.safetensors");
    // One tensor that the encoder needs is probed to learn whether names carry the "model."
    // prefix, and the answer is applied to every request.
    const bool prefixed = weights->contains("model.encoder.conv1.weight");
    TensorSource tensors = [&](const std::string& name, const std::vector<int64_t>& shape) {
        const std::string stored = (prefixed ? "model." : "") + hubNameOf(name);
        return weights->tensor(stored, std::span<const int64_t>(shape.data(), shape.size())).toFloat32();
    };
    writeWhisperModel(output, d, tensors, prefill);
    // Both files are optional. The copies come after the writer because copy_file does not create
    // the folder it writes into.
    for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) {
        if (fs::exists(source / file)) {
            fs::copy_file(source / file, output / file, fs::copy_options::overwrite_existing);
        } else {
            fs::remove(output / file); // an earlier model's would be read with this one
        }
    }
}

} // namespace platform::ml::runtime
