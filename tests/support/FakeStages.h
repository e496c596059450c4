#pragma once
// Fake stage models for engine tests: a generic scripted stage that records its inputs, and the
// four Whisper stages built on it (mel, encoder, text decoder, cache prefill) with small shapes.
//
// Each fake can be used in memory (`model()`) or written into a model folder and loaded from there
// like a real stage: while the fake lives, a stage kind of its own ("Fake1", "Fake2", ...) is
// registered in the shared registry and bound to it, so a loaded model records into the same fake.
//
// Recorded inputs are deep copies taken at prediction time, so a test sees each call's state even
// though the engine keeps changing its arrays in place.
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/ModelFolder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FakeStage {
public:
    using Arrays = std::map<std::string, platform::ml::MLMultiArray>;
    // Gets the call's inputs (deep copies) and its number (from 0); returns the outputs. Whatever it
    // throws fails the prediction. Without a script every declared output that is not optional comes
    // back filled with 0.
    using Script = std::function<Arrays(const Arrays& inputs, int call)>;

    explicit FakeStage(platform::ml::StageDescription description, Script script = {});
    ~FakeStage();
    FakeStage(const FakeStage&) = delete;
    FakeStage& operator=(const FakeStage&) = delete;

    const platform::ml::StageDescription& description() const { return description_; }
    const std::string& kind() const { return kind_; }
    // A model over this fake (a new one per call; all of them record here).
    std::shared_ptr<platform::ml::MLModel> model() const;
    // Writes <modelFolder>/<name>.mlmodelc and returns that path.
    std::filesystem::path write(const std::filesystem::path& modelFolder, const std::string& name) const;

    void setScript(Script script);
    // Every later prediction throws platform::ml::MLModelError with this message (absent: succeeds).
    void failPredictions(std::optional<std::string> message);
    // Off: inputs are no longer copied (for large shapes).
    void setRecording(bool on);

    int predictions() const;
    std::vector<Arrays> recordedInputs() const;
    void clearRecords();

    struct State;

private:
    platform::ml::StageDescription description_;
    std::string kind_;
    std::shared_ptr<State> state_;
};

// Values of a half-precision array as floats, row-major.
std::vector<float> floats(const platform::ml::MLMultiArray& array);
// A half-precision array of the shape holding the values (row-major); missing values are 0.
platform::ml::MLMultiArray halfArray(const platform::ml::MLShape& shape, const std::vector<float>& values = {});

// ---- Text decoder

struct DecoderShape {
    int64_t vocabularySize = 0;     // V: "logits" is [1, 1, V]
    int64_t embedDim = 4;           // E: rows of a cache position (keep it at most 8, see keyUpdate)
    int64_t maxSequenceLength = 224; // S: positions in the caches
    int64_t windowSize = 10;        // W: encoder frames ("encoder_output_embeds" [1, D, 1, W])
    int64_t encoderWidth = 8;       // D
    bool alignmentHeads = true;     // declares and returns "alignment_heads_weights" [1, W]
    bool cacheUpdates = true;       // false: the cache updates are declared optional and never returned
};

// What the decoder saw at one prediction.
struct DecoderStep {
    int64_t inputId = 0;
    int64_t cacheLength = 0;
    // The token fed at each position 0 ... cacheLength, as last fed (earlier windows leave theirs).
    std::vector<int64_t> fedTokens;
    std::vector<int32_t> updateMask; // S values
    std::vector<float> paddingMask;  // S values
    std::vector<float> keyCache;     // E × S, row-major (row r, position p at r × S + p)
    std::vector<float> valueCache;
    std::vector<float> encoderOutput; // D × W
};

// A text decoder whose logits a script gives per step. Its cache updates identify the step: the key
// update of row r at position c is keyUpdate(c, r), the value update its negation; the alignment
// row at position c holds c + 1 in every column. All are exact in half precision for E <= 8.
class ScriptedDecoder {
public:
    using Logits = std::vector<float>; // V values (shorter: the rest is 0)
    using Script = std::function<Logits(const DecoderStep& step)>;

    explicit ScriptedDecoder(DecoderShape shape, Script script = {});

    static float keyUpdate(int64_t position, int64_t row) { return float(8 * (position + 1) + row); }
    static float valueUpdate(int64_t position, int64_t row) { return -keyUpdate(position, row); }

    const DecoderShape& shape() const { return shape_; }
    std::shared_ptr<platform::ml::MLModel> model() const { return stage_->model(); }
    std::filesystem::path write(const std::filesystem::path& modelFolder) const { return stage_->write(modelFolder, "TextDecoder"); }
    FakeStage& stage() { return *stage_; }

    void setScript(Script script);
    std::vector<DecoderStep> steps() const;
    int predictions() const { return stage_->predictions(); }

    // Logits that make `token` the clear favourite: 0 everywhere, `height` at the token.
    Logits peak(int64_t token, float height = 10) const;
    // 0 everywhere but at the given tokens.
    Logits logits(const std::map<int64_t, float>& values) const;
    // A script answering peak(tokens[position]) and peak(otherwise) at positions it does not list.
    Script byPosition(std::map<int64_t, int64_t> tokens, int64_t otherwise) const;
    // A script that answers with `sequence` in order, one token per position from `firstPosition`
    // on (peak(otherwise) before it and after the sequence runs out).
    Script sequence(std::vector<int64_t> tokens, int64_t firstPosition, int64_t otherwise) const;

private:
    struct History;
    DecoderShape shape_;
    std::shared_ptr<History> history_;
    std::unique_ptr<FakeStage> stage_;
};

// ---- Cache prefill

// Answers keys prefillKey(p, r) and values prefillValue(p, r) for positions p < P and rows r < E;
// records the "task" and "language" it was given.
class FakePrefill {
public:
    FakePrefill(int64_t embedDim, int64_t prefillLength, bool withValues = true);

    static float prefillKey(int64_t position, int64_t row) { return float(8 * position + row) + 0.5f; }
    static float prefillValue(int64_t position, int64_t row) { return -prefillKey(position, row); }

    std::shared_ptr<platform::ml::MLModel> model() const { return stage_->model(); }
    std::filesystem::path write(const std::filesystem::path& modelFolder) const {
        return stage_->write(modelFolder, "TextDecoderContextPrefill");
    }
    FakeStage& stage() { return *stage_; }
    // (task, language) of every prediction.
    std::vector<std::pair<int32_t, int32_t>> calls() const;

private:
    std::unique_ptr<FakeStage> stage_;
};

// ---- Mel and encoder

// "audio" [samples] float32 → "melspectrogram_features" [1, mels, 1, frames] float16, every value
// the mean of the window's samples.
std::unique_ptr<FakeStage> makeFakeMelStage(int64_t samples = 480000, int64_t mels = 80, int64_t frames = 3000);
// "melspectrogram_features" [1, mels, 1, frames] → "encoder_output_embeds" [1, width, 1, window],
// every value the first mel value plus the call number.
std::unique_ptr<FakeStage> makeFakeEncoderStage(int64_t mels = 80, int64_t frames = 3000, int64_t width = 8, int64_t window = 10);

// A whole fake model folder: the four stages under their usual names.
struct FakeWhisperModels {
    explicit FakeWhisperModels(DecoderShape decoderShape, std::optional<int64_t> prefillLength = std::nullopt);

    std::unique_ptr<FakeStage> mel;
    std::unique_ptr<FakeStage> encoder;
    ScriptedDecoder decoder;
    std::unique_ptr<FakePrefill> prefill; // absent without a prefill length

    // Writes the stage folders into `folder` (created) and returns it.
    std::filesystem::path write(const std::filesystem::path& folder) const;
};

} // namespace testsupport
