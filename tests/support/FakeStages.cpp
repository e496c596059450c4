/*
 * Runs scripted model stages in place of real ones. A prediction copies its input arrays, takes a
 * call number and the current script from a state block guarded by a mutex, then runs the script
 * and wraps the returned arrays as features. The owning fake, the models over it and the factory
 * in the stage registry share that block by pointer, so a new script or failure message also
 * reaches models already loaded. The decoder, prefill, mel and encoder fakes are scripts with
 * matching descriptions on top of this; the decoder adds a second shared block for the tokens fed
 * so far.
 */
#include "FakeStages.h"

#include "ScriptedStage.h"

#include "Platform/ML/MLError.h"
#include "Platform/ML/StageRegistry.h"

#include <atomic>
#include <mutex>

namespace testsupport {

using namespace platform::ml;

struct FakeStage::State {
    mutable std::mutex mutex;
    Script script;
    // While this is set, predictions throw before the counter and the records change, so a failed
    // call shows in neither.
    std::optional<std::string> failure;
    bool recording = true;
    // Counts calls that got past the failure check, including those whose script then throws.
    int predictions = 0;
    std::vector<Arrays> recorded;
};

namespace {

class FakeStageImpl : public Stage {
public:
    FakeStageImpl(std::shared_ptr<FakeStage::State> state, StageDescription description)
        : state_(std::move(state)), description_(std::move(description)) {}

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token) const override {
        FakeStage::Arrays inputs;
        // Features that are not multi-arrays are dropped here, so a script asking for one with
        // at() gets std::out_of_range.
        for (const auto& name : input.featureNames()) {
            auto value = input.featureValue(name);
            if (value && value->multiArrayValue()) inputs.emplace(name, value->multiArrayValue()->copy());
        }
        FakeStage::Script script;
        int call = 0;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->failure) throw MLModelError(*state_->failure);
            call = state_->predictions++;
            if (state_->recording) state_->recorded.push_back(inputs);
            // The script is copied out and run after the lock is released. It may therefore call
            // setScript() or predictions() on its own fake, which would deadlock on this
            // non-recursive mutex otherwise.
            script = state_->script;
        }
        std::map<std::string, MLFeatureValue> outputs;
        if (script) {
            for (auto& [name, array] : script(inputs, call)) outputs.emplace(name, MLFeatureValue(array));
        } else {
            for (const auto& [name, feature] : description_.modelDescription.outputDescriptionsByName) {
                // Optional outputs stay absent instead of being filled, and an output without a
                // multi-array constraint has no shape to allocate.
                if (feature.isOptional || !feature.multiArrayConstraint) continue;
                outputs.emplace(name, MLFeatureValue(MLMultiArray(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType)));
            }
        }
        return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
    }

private:
    std::shared_ptr<FakeStage::State> state_;
    StageDescription description_;
};

// Numbers are not reused within a process, so a folder written by a destroyed fake cannot bind to
// a newer one. The atomic counter keeps kinds distinct across threads.
std::string nextKind() {
    static std::atomic<int> counter{0};
    return "Fake" + std::to_string(++counter);
}

FixtureFeature feature(std::string name, MLMultiArrayDataType type, MLShape shape, bool optional = false) {
    return FixtureFeature{std::move(name), type, std::move(shape), optional};
}


// The caller keeps `fed` across calls and passes the calls in order. Token 7 at position 0, 9 at
// position 1 and then 5 at position 3 give fedTokens {7, 9, -1, 5} for the last step. A missing
// input throws from at().
DecoderStep readStep(const FakeStage::Arrays& in, std::map<int64_t, int64_t>& fed) {
    DecoderStep step;
    step.inputId = int64_t(in.at("input_ids").value(0));
    step.cacheLength = int64_t(in.at("cache_length").value(0));
    step.updateMask = in.at("kv_cache_update_mask").toVector<int32_t>();
    step.paddingMask = in.at("decoder_key_padding_mask").toVector<float>();
    step.keyCache = in.at("key_cache").toVector<float>();
    step.valueCache = in.at("value_cache").toVector<float>();
    step.encoderOutput = in.at("encoder_output_embeds").toVector<float>();
    // A position fed again overwrites its token. After a restart at 0 the higher entries of the
    // earlier window remain, but the loop stops at cacheLength, so they show up only if a later
    // step skips over them.
    fed[step.cacheLength] = step.inputId;
    for (int64_t p = 0; p <= step.cacheLength; ++p) {
        auto it = fed.find(p);
        step.fedTokens.push_back(it == fed.end() ? -1 : it->second);
    }
    return step;
}

} // namespace

FakeStage::FakeStage(StageDescription description, Script script)
    : description_(std::move(description)), kind_(nextKind()), state_(std::make_shared<State>()) {
    // The generated kind replaces the one passed in, so model() and write() both carry the kind
    // registered below.
    description_.kind = kind_;
    state_->script = std::move(script);
    // The factory captures the state pointer and not `this`, so a loaded stage does not depend on
    // the lifetime of the FakeStage. It uses the description the registry hands it and ignores
    // weights and configuration.
    StageRegistry::shared().registerKind(kind_, [state = state_](const StageDescription& description, std::shared_ptr<const WeightSet>,
                                                                 const MLModelConfiguration&) -> std::unique_ptr<Stage> {
        return std::make_unique<FakeStageImpl>(state, description);
    });
}

// Stages created earlier hold their own reference to the state and can go on predicting; new ones
// of this kind can no longer be created.
FakeStage::~FakeStage() { StageRegistry::shared().unregisterKind(kind_); }

std::shared_ptr<MLModel> FakeStage::model() const {
    return MLModel::make(description_, std::make_unique<FakeStageImpl>(state_, description_));
}

// The script stays in memory, so the folder behaves like this fake only when loaded in the same
// process while the fake lives.
std::filesystem::path FakeStage::write(const std::filesystem::path& modelFolder, const std::string& name) const {
    auto folder = modelFolder / (name + ".mlmodelc");
    writeStageFolder(folder, description_);
    return folder;
}

// A prediction already running finishes with the script it copied. An empty script brings back the
// zero-filled outputs.
void FakeStage::setScript(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(script);
}

void FakeStage::failPredictions(std::optional<std::string> message) {
    std::lock_guard lock(state_->mutex);
    state_->failure = std::move(message);
}

void FakeStage::setRecording(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->recording = on;
}

int FakeStage::predictions() const {
    std::lock_guard lock(state_->mutex);
    return state_->predictions;
}

std::vector<FakeStage::Arrays> FakeStage::recordedInputs() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

// The call counter keeps running, so the next script call does not start again at 0.
void FakeStage::clearRecords() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
}

std::vector<float> floats(const MLMultiArray& array) { return array.toVector<float>(); }

MLMultiArray halfArray(const MLShape& shape, const std::vector<float>& values) {
    MLMultiArray array(shape, MLMultiArrayDataType::float16);
    auto* data = array.data<Float16>();
    // Stops at the shorter of the two lengths: surplus values are dropped instead of written past
    // the buffer, and missing ones rely on a new array being zeroed.
    for (size_t i = 0; i < values.size() && int64_t(i) < array.count(); ++i) data[i] = Float16(values[i]);
    return array;
}

// ---- Text decoder

struct ScriptedDecoder::History {
    std::mutex mutex;
    Script script;
    // Spans all calls to the stage and is never cleared, not even by clearRecords() on the stage.
    std::map<int64_t, int64_t> fed;
};

ScriptedDecoder::ScriptedDecoder(DecoderShape shape, Script script) : shape_(shape), history_(std::make_shared<History>()) {
    history_->script = std::move(script);
    const int64_t E = shape.embedDim, S = shape.maxSequenceLength, W = shape.windowSize, D = shape.encoderWidth, V = shape.vocabularySize;
    std::vector<FixtureFeature> inputs = {
        feature("input_ids", MLMultiArrayDataType::int32, {1}),
        feature("cache_length", MLMultiArrayDataType::int32, {1}),
        feature("key_cache", MLMultiArrayDataType::float16, {1, E, 1, S}),
        feature("value_cache", MLMultiArrayDataType::float16, {1, E, 1, S}),
        feature("kv_cache_update_mask", MLMultiArrayDataType::int32, {1, S}),
        feature("encoder_output_embeds", MLMultiArrayDataType::float16, {1, D, 1, W}),
        feature("decoder_key_padding_mask", MLMultiArrayDataType::float16, {1, S}),
    };
    // With cacheUpdates off the two updates are still declared, as optional, while the alignment
    // output below is not declared at all when it is off.
    std::vector<FixtureFeature> outputs = {
        feature("logits", MLMultiArrayDataType::float16, {1, 1, V}),
        feature("key_cache_updates", MLMultiArrayDataType::float16, {1, E, 1, 1}, !shape.cacheUpdates),
        feature("value_cache_updates", MLMultiArrayDataType::float16, {1, E, 1, 1}, !shape.cacheUpdates),
    };
    if (shape.alignmentHeads) outputs.push_back(feature("alignment_heads_weights", MLMultiArrayDataType::float16, {1, W}));

    // The stage script holds this pointer and a copy of the shape, not `this`, so a model can
    // outlive the decoder.
    auto history = history_;
    auto stageScript = [history, shape](const FakeStage::Arrays& in, int) {
        const int64_t E = shape.embedDim;
        DecoderStep step;
        Script script;
        {
            // One lock covers the history update and the script copy. The test's script runs after
            // it, so it may call setScript() on this decoder.
            std::lock_guard lock(history->mutex);
            step = readStep(in, history->fed);
            script = history->script;
        }
        Logits logits = script ? script(step) : Logits{};
        FakeStage::Arrays out;
        out.emplace("logits", halfArray({1, 1, shape.vocabularySize}, logits));
        if (shape.cacheUpdates) {
            std::vector<float> keys, values;
            // At cacheLength 2 with E = 4 the keys are 24, 25, 26, 27 and the next position starts
            // at 32, so up to 8 rows never share a value between positions. With 224 positions and
            // 8 rows the largest is 1799, below 2048, up to which half precision holds every
            // integer.
            for (int64_t r = 0; r < E; ++r) {
                keys.push_back(keyUpdate(step.cacheLength, r));
                values.push_back(valueUpdate(step.cacheLength, r));
            }
            out.emplace("key_cache_updates", halfArray({1, E, 1, 1}, keys));
            out.emplace("value_cache_updates", halfArray({1, E, 1, 1}, values));
        }
        if (shape.alignmentHeads) {
            // The + 1 makes position 0 return ones, so a row of zeros is never one that this stage
            // returned for a valid position.
            out.emplace("alignment_heads_weights", halfArray({1, shape.windowSize}, std::vector<float>(size_t(shape.windowSize), float(step.cacheLength + 1))));
        }
        return out;
    };
    stage_ = std::make_unique<FakeStage>(fixtureDescription("TextDecoder", inputs, outputs), stageScript);
}

void ScriptedDecoder::setScript(Script script) {
    std::lock_guard lock(history_->mutex);
    history_->script = std::move(script);
}

// Replays the recorded inputs with a fresh map instead of reading the live history. After
// clearRecords(), or for calls made with recording off, earlier tokens show as -1 here although
// the script still saw them.
std::vector<DecoderStep> ScriptedDecoder::steps() const {
    std::vector<DecoderStep> steps;
    std::map<int64_t, int64_t> fed;
    for (const auto& in : stage_->recordedInputs()) steps.push_back(readStep(in, fed));
    return steps;
}

ScriptedDecoder::Logits ScriptedDecoder::peak(int64_t token, float height) const { return logits({{token, height}}); }

ScriptedDecoder::Logits ScriptedDecoder::logits(const std::map<int64_t, float>& values) const {
    Logits out(size_t(shape_.vocabularySize), 0.0f);
    for (const auto& [token, value] : values) {
        // Ids outside 0 ... V - 1 are ignored, so peak(-1) gives plain zeros.
        if (token >= 0 && token < shape_.vocabularySize) out[size_t(token)] = value;
    }
    return out;
}

// Answers depend on cacheLength and not on the call number, so a window decoded again from the
// start gets the same tokens. A negative `otherwise` gives all-zero logits at unlisted positions.
ScriptedDecoder::Script ScriptedDecoder::byPosition(std::map<int64_t, int64_t> tokens, int64_t otherwise) const {
    const int64_t V = shape_.vocabularySize;
    return [tokens = std::move(tokens), otherwise, V](const DecoderStep& step) {
        auto it = tokens.find(step.cacheLength);
        const int64_t token = it == tokens.end() ? otherwise : it->second;
        Logits out(size_t(V), 0.0f);
        if (token >= 0 && token < V) out[size_t(token)] = 10;
        return out;
    };
}

ScriptedDecoder::Script ScriptedDecoder::sequence(std::vector<int64_t> tokens, int64_t firstPosition, int64_t otherwise) const {
    std::map<int64_t, int64_t> byPos;
    // Tokens {5, 6} from position 3 become {3: 5, 4: 6}; positions 2 and 5 then get `otherwise`.
    for (size_t i = 0; i < tokens.size(); ++i) byPos[firstPosition + int64_t(i)] = tokens[i];
    return byPosition(std::move(byPos), otherwise);
}

// ---- Cache prefill

FakePrefill::FakePrefill(int64_t embedDim, int64_t prefillLength, bool withValues) {
    const int64_t E = embedDim, P = prefillLength;
    auto script = [E, P, withValues](const FakeStage::Arrays&, int) {
        std::vector<float> keys(size_t(E * P)), values(size_t(E * P));
        for (int64_t r = 0; r < E; ++r) {
            for (int64_t p = 0; p < P; ++p) {
                // Row-major index in {1, E, 1, P}: with P = 3, row 1 at position 2 goes to index 5
                // and holds 8 × 2 + 1 + 0.5 = 17.5. The half tells prefilled entries from the
                // decoder's updates, which are whole numbers.
                keys[size_t(r * P + p)] = prefillKey(p, r);
                values[size_t(r * P + p)] = prefillValue(p, r);
            }
        }
        FakeStage::Arrays out;
        out.emplace("key_cache_prefill", halfArray({1, E, 1, P}, keys));
        if (withValues) out.emplace("value_cache_prefill", halfArray({1, E, 1, P}, values));
        return out;
    };
    stage_ = std::make_unique<FakeStage>(
        fixtureDescription("TextDecoderContextPrefill",
                           {feature("task", MLMultiArrayDataType::int32, {1}), feature("language", MLMultiArrayDataType::int32, {1})},
                           {feature("key_cache_prefill", MLMultiArrayDataType::float16, {1, E, 1, P}),
                            feature("value_cache_prefill", MLMultiArrayDataType::float16, {1, E, 1, P}, !withValues)}),
        script);
}

// Read from the stage's records, so calls made while recording was off, or before clearRecords(),
// are missing.
std::vector<std::pair<int32_t, int32_t>> FakePrefill::calls() const {
    std::vector<std::pair<int32_t, int32_t>> calls;
    for (const auto& in : stage_->recordedInputs()) {
        calls.emplace_back(int32_t(in.at("task").value(0)), int32_t(in.at("language").value(0)));
    }
    return calls;
}

// ---- Mel and encoder

std::unique_ptr<FakeStage> makeFakeMelStage(int64_t samples, int64_t mels, int64_t frames) {
    auto script = [mels, frames](const FakeStage::Arrays& in, int) {
        const auto audio = in.at("audio").toVector<float>();
        // Summed in double, since a float total over 480000 samples would lose small ones to
        // rounding.
        double sum = 0;
        for (float s : audio) sum += s;
        const float mean = audio.empty() ? 0.0f : float(sum / double(audio.size()));
        FakeStage::Arrays out;
        out.emplace("melspectrogram_features", halfArray({1, mels, 1, frames}, std::vector<float>(size_t(mels * frames), mean)));
        return out;
    };
    auto stage = std::make_unique<FakeStage>(fixtureDescription("MelSpectrogram", {feature("audio", MLMultiArrayDataType::float32, {samples})},
                                                                {feature("melspectrogram_features", MLMultiArrayDataType::float16, {1, mels, 1, frames})}),
                                             script);
    // A default window is 480000 floats, about 1.9 MB a call, so recordedInputs() stays empty
    // unless a test turns recording on.
    stage->setRecording(false);
    return stage;
}

std::unique_ptr<FakeStage> makeFakeEncoderStage(int64_t mels, int64_t frames, int64_t width, int64_t window) {
    auto script = [width, window](const FakeStage::Arrays& in, int call) {
        const float first = float(in.at("melspectrogram_features").value(0));
        FakeStage::Arrays out;
        // With a first mel value of 0.25 the first call returns 0.25 everywhere and the second
        // 1.25, so windows with equal audio still get different embeddings.
        out.emplace("encoder_output_embeds", halfArray({1, width, 1, window}, std::vector<float>(size_t(width * window), first + float(call))));
        return out;
    };
    auto stage = std::make_unique<FakeStage>(
        fixtureDescription("AudioEncoder", {feature("melspectrogram_features", MLMultiArrayDataType::float16, {1, mels, 1, frames})},
                           {feature("encoder_output_embeds", MLMultiArrayDataType::float16, {1, width, 1, window})}),
        script);
    stage->setRecording(false);
    return stage;
}

// The 80 and 3000 repeat the defaults of makeFakeMelStage() and must change with them, since the
// mel output is the encoder's input. Width and window come from the decoder shape so that the
// encoder's output fits the decoder.
FakeWhisperModels::FakeWhisperModels(DecoderShape decoderShape, std::optional<int64_t> prefillLength)
    : mel(makeFakeMelStage()),
      encoder(makeFakeEncoderStage(80, 3000, decoderShape.encoderWidth, decoderShape.windowSize)),
      decoder(decoderShape),
      prefill(prefillLength ? std::make_unique<FakePrefill>(decoderShape.embedDim, *prefillLength) : nullptr) {}

std::filesystem::path FakeWhisperModels::write(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    mel->write(folder, "MelSpectrogram");
    encoder->write(folder, "AudioEncoder");
    decoder.write(folder);
    if (prefill) prefill->write(folder);
    return folder;
}

} // namespace testsupport
