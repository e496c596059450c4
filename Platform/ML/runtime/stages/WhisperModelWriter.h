#pragma once
// Writes a Whisper model folder in our format: "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
// "TextDecoder.mlmodelc" and, when asked for a multilingual model, "TextDecoderContextPrefill.mlmodelc".
// Used by the checkpoint converter, the test-model generator and the tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform::ml::runtime {

struct WhisperDimensions {
    int melCount = 80;
    int samples = 480000;
    int audioContext = 1500, audioState = 384, audioHeads = 6, audioLayers = 4;
    int vocabulary = 51865, textContext = 448, textState = 384, textHeads = 6, textLayers = 4;
    int cachePositions = 224;
    std::vector<std::pair<int, int>> alignmentHeads; // (layer, head)
    // Special tokens; the prefill table covers every language token.
    bool multilingual = true;
    int startOfTranscript = 50258, languageTokenBegin = 50259, languageCount = 99, translateToken = 50358,
        transcribeToken = 50359;

    static WhisperDimensions tiny();
    static WhisperDimensions base();
    // Special tokens of the usual vocabularies: 51865 and more (multilingual), 51864 (English only).
    void setTokensForVocabulary();
};

// Values of one tensor, single precision, row-major. Names are those of the stage folders with
// "encoder." or "decoder." in front ("decoder.blocks.0.attn.query.weight").
using TensorSource = std::function<std::vector<float>(const std::string& name, const std::vector<int64_t>& shape)>;

// Deterministic random weights of sensible scale for a seed (the same seed gives the same model).
TensorSource randomWhisperTensors(uint64_t seed);

// The prefill stage holds the decoder's cache for each (start of transcript, language, task) prompt,
// computed here by running the written stages over the encoder output of a silent window. Only the
// first decoder layer's keys and values are independent of the audio; past it they are those of
// silence, not of the audio being decoded, so a model decodes differently with the table than with
// its prompt run through the decoder. `approximate` writes it; `omit` leaves it out and removes an
// earlier one.
enum class PrefillStage { omit, approximate };

// Whether `folder` is a model folder: a directory holding at least one "<Name>.mlmodelc" stage
// folder with its model.json.
bool isWhisperModelFolder(const std::filesystem::path& folder);

// Throws MLModelError unless `folder` is missing, an empty folder or a model folder: the folders
// writeWhisperModel writes into (a model folder is written over).
void checkModelFolderTarget(const std::filesystem::path& folder);

// Writes the folder (created when missing, checked by checkModelFolderTarget before anything is
// written); weights are stored in half precision.
void writeWhisperModel(const std::filesystem::path& folder, const WhisperDimensions& dimensions, const TensorSource& tensors,
                       PrefillStage prefill = PrefillStage::approximate);

} // namespace platform::ml::runtime
