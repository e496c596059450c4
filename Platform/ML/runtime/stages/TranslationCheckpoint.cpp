/*
 * Turns a Marian checkpoint folder into a translator model folder by passing a series of gates:
 * target folder, configuration, tokenizer, then weights. A bad input is therefore mostly rejected
 * before the large tensor file is opened. The dimensions gathered from the configuration drive the
 * writer, which pulls each tensor by name through a callback that maps it to the checkpoint's own
 * names. The tokenizer files are copied last, once the writer has created the output folder.
 */
#include "Platform/ML/runtime/stages/TranslationCheckpoint.h"

#include "Platform/ML/MLError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/stages/TranslatorModel.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"
#include "Platform/Tokenizers/TranslationTokenizer.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace platform::ml::runtime {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const fs::path& file, const std::string& problem) {
    throw MLModelError(file.string() + ": " + problem);
}

// Keeps the parsed object together with its path, so each failure can name the file. Once
// constructed, json_ is an object; the const lookups below rely on that, and on contains() being
// asked first, because a const operator[] must not be given an absent key.
class Config {
public:
    explicit Config(fs::path file) : file_(std::move(file)) {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            fail(file_, "missing or unreadable");
        }
        // The false argument turns parse exceptions off. Malformed text comes back as a discarded
        // value, so it ends in the same error as a valid document whose top level is not an
        // object.
        json_ = nlohmann::json::parse(in, nullptr, false);
        if (json_.is_discarded() || !json_.is_object()) {
            fail(file_, "not a JSON object");
        }
    }

    // A null value counts as absent. The fallback is returned as given, without the range test, so
    // callers must pass one that is already within bounds.
    int64_t integer(const std::string& key, int64_t low, int64_t high, std::optional<int64_t> fallback = std::nullopt) const {
        if (!json_.contains(key) || json_[key].is_null()) {
            if (fallback) {
                return *fallback;
            }
            fail(file_, "has no \"" + key + "\"");
        }
        // A number written as 512.0 is parsed as floating point and refused here, not truncated by
        // get.
        if (!json_[key].is_number_integer()) {
            fail(file_, "\"" + key + "\" is not an integer");
        }
        const int64_t value = json_[key].get<int64_t>();
        // Both bounds are inclusive, and the callers' limits fit an int, so their narrowing casts
        // lose nothing.
        if (value < low || value > high) {
            fail(file_, "\"" + key + "\" is " + std::to_string(value) + ", not between " + std::to_string(low) + " and " +
                            std::to_string(high));
        }
        return value;
    }

    // A setting the runtime implements one way only: absent, or that value.
    template <typename T>
    void require(const std::string& key, const T& expected, const std::string& why) const {
        if (json_.contains(key) && !json_[key].is_null() && json_[key] != expected) {
            fail(file_, "\"" + key + "\" is " + json_[key].dump() + ": " + why);
        }
    }

    const fs::path& file() const { return file_; }

private:
    fs::path file_;
    nlohmann::json json_;
};

// Uses the error_code overload so that a failed copy surfaces as an MLModelError naming the target
// instead of a filesystem_error. Overwriting lets a conversion be repeated into the same model
// folder.
void copyFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        fail(to, "cannot be written: " + error.message());
    }
}

} // namespace

void convertTranslationCheckpoint(const fs::path& checkpoint, const fs::path& output) {
    checkModelFolderTarget(output);
    const Config config(checkpoint / "config.json");
    config.require("model_type", std::string("marian"), "only Marian models are converted");
    config.require("activation_function", std::string("swish"), "the runtime's translator uses swish");
    config.require("normalize_before", false, "the runtime's translator has post-norm blocks");
    config.require("scale_embedding", true, "the runtime's translator scales embeddings by sqrt(d_model)");
    config.require("static_position_embeddings", true, "the runtime's translator has static sinusoidal positions");
    config.require("share_encoder_decoder_embeddings", true, "the runtime's translator shares one embedding table");
    config.require("tie_word_embeddings", true, "the runtime's translator projects to logits through the embedding table");
    config.require("add_bias_logits", false, "the runtime's translator adds only final_logits_bias");
    config.require("add_final_layer_norm", false, "the runtime's translator has no final layer norm");

    TranslatorDimensions d;
    d.vocabulary = int(config.integer("vocab_size", 2, 1 << 20));
    d.width = int(config.integer("d_model", 1, 16384));
    d.heads = int(config.integer("encoder_attention_heads", 1, 256));
    // One head count serves both sides. An absent decoder value falls back to the encoder's and
    // passes; only an explicit different number fails.
    if (config.integer("decoder_attention_heads", 1, 256, d.heads) != d.heads) {
        fail(config.file(), "encoder and decoder attention heads differ, which the runtime's translator does not do");
    }
    // The heads split the width evenly: 512 over 8 heads gives 64 each, while 512 over 6 would
    // leave 2 over and is refused.
    if (d.width % d.heads != 0) {
        fail(config.file(), "d_model " + std::to_string(d.width) + " is not a multiple of the " + std::to_string(d.heads) +
                                " attention heads");
    }
    d.encoderLayers = int(config.integer("encoder_layers", 1, 64));
    d.decoderLayers = int(config.integer("decoder_layers", 1, 64));
    d.feedForward = int(config.integer("encoder_ffn_dim", 1, 65536));
    if (config.integer("decoder_ffn_dim", 1, 65536, d.feedForward) != d.feedForward) {
        fail(config.file(), "encoder_ffn_dim and decoder_ffn_dim differ, which the runtime's translator does not do");
    }
    d.positions = int(config.integer("max_position_embeddings", 2, 4096));
    // Token ids are bounded by the vocabulary read above: with 58101 entries the highest id
    // accepted is 58100.
    d.padToken = int(config.integer("pad_token_id", 0, d.vocabulary - 1));
    d.endToken = int(config.integer("eos_token_id", 0, d.vocabulary - 1));
    d.decoderStartToken = int(config.integer("decoder_start_token_id", 0, d.vocabulary - 1, d.padToken));
    const int beams = int(config.integer("num_beams", 1, 64, 4));

    std::shared_ptr<const tokenizers::TranslationTokenizer> tokenizer;
    try {
        tokenizer = tokenizers::TranslationTokenizer::fromFolder(checkpoint);
    } catch (const tokenizers::TokenizerError& error) {
        throw MLModelError(error.what());
    }
    const fs::path vocabularyFile = checkpoint / tokenizers::kPieceVocabularyFile;
    // Piece ids index the rows of the embedding table, so the two sizes must be equal or some ids
    // would have no row.
    if (tokenizer->vocabularySize() != std::size_t(d.vocabulary)) {
        fail(vocabularyFile, "holds " + std::to_string(tokenizer->vocabularySize()) + " pieces, config.json's vocab_size is " +
                                 std::to_string(d.vocabulary));
    }
    if (tokenizer->padId() != d.padToken || tokenizer->endId() != d.endToken) {
        fail(vocabularyFile, "\"<pad>\" or \"</s>\" has another id than config.json's pad_token_id or eos_token_id");
    }

    const auto weights = WeightSet::read(checkpoint / "model.safetensors");
    // Either name will do for the single table, since a configuration that declares separate
    // encoder and decoder embeddings was refused above.
    const std::string shared = weights->contains("model.shared.weight") ? "model.shared.weight" : "model.encoder.embed_tokens.weight";
    // Captures locals by reference, which is sound because the writer makes all its calls to it
    // before returning.
    const TensorSource source = [&](const std::string& name, const std::vector<int64_t>& shape) {
        if (name == "shared.weight") {
            return weights->tensor(shared, shape).toFloat32();
        }
        if (name == "final_logits_bias") {
            // A checkpoint without the bias gets zeros, which leave the logits unchanged.
            if (!weights->contains(name)) {
                return std::vector<float>(std::size_t(shape[0]), 0.0f);
            }
            // The checkpoint holds this as [1, V] where the writer asks for [V]; the values and
            // their order are the same.
            return weights->tensor(name, {1, shape[0]}).toFloat32();
        }
        return weights->tensor("model." + name, shape).toFloat32();
    };
    writeTranslatorModel(output, d, beams, source);
    for (const char* file : {tokenizers::kSourcePieceModelFile, tokenizers::kTargetPieceModelFile, tokenizers::kPieceVocabularyFile}) {
        copyFile(checkpoint / file, output / file);
    }
}

} // namespace platform::ml::runtime
