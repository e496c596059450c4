/*
 * Decodes a window of encoder output into tokens by feeding a model one token per step. decodeText
 * gathers what the steps carry in a Window, runs decodeStep until a step completes the segment, a
 * stop is requested or the step limit is reached, and lets finishWindow build the result. A step
 * chooses its token, predicts, filters the logits, samples and writes the cache updates back into
 * the inputs, so each step depends on the state the previous one left. Progress callbacks go
 * through a runner and reach back only through Shared. Settings are copied under lock_ at the
 * start of a window, while the model is fetched anew for each prediction.
 */
#include "Ondrel/Decoding/TextDecoder.h"

#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Core/ModelInputs.h"
#include "Ondrel/Models/ModelUtilities.h"
#include "Ondrel/Core/TextUtilities.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Core/TranscriptionResult.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Dates.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/ML/MLModel.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/MLMultiArrayExtensions.h"
#include "QuarnelCore/SystemInfo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace ondrel {

using platform::foundation::UUID;
using platform::ml::Float16;
using platform::ml::MLMultiArray;
using quarnel::Logging;

namespace {

// The token context less one: the longest token list a window may hold before the end token.
constexpr int64_t maxTokens = Constants::maxTokenContext - 1;

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }


// The default callback runner: a small pool of its own, so a slow callback never holds up the
// engine's workers.
void runOnProgressPool(std::function<void()> task) {
    // Created on first use and shared by every decoder that keeps the default runner.
    static platform::dispatch::WorkerPool pool(2, "ondrel.progress");
    pool.post(std::move(task));
}

} // namespace

// What progress tasks may still reach after the call that started them returned.
struct TextDecoder::Shared {
    quarnel::EarlyStopActor earlyStopActor;
    std::mutex mutex;
    // Holds an id from begin to end, which is how a late progress task can tell that its window is
    // over.
    std::unordered_set<UUID> activeWindows;

    void begin(const UUID& window) {
        // The id and its flag change together under the mutex, so requestStop cannot find the one
        // without the other.
        std::lock_guard lock(mutex);
        activeWindows.insert(window);
        earlyStopActor.set(false, window);
    }
    // Ends the window and drops its flag; false when no flag was stored.
    bool end(const UUID& window) {
        std::lock_guard lock(mutex);
        activeWindows.erase(window);
        return earlyStopActor.remove(window).has_value();
    }
    void requestStop(const UUID& window) {
        // The check and the set need one lock: if end ran between them, the flag would be stored
        // again for a finished window and nothing would remove it.
        std::lock_guard lock(mutex);
        if (!activeWindows.count(window)) return; // the window is over: nobody reads its flag again
        Logging::debug("Early stopping");
        earlyStopActor.set(true, window);
    }
};

// Trims from both ends only and leaves matching characters inside the text alone. If the set holds
// the angle brackets and the bar, "<|en|>" becomes "en"; a text made up wholly of such characters
// becomes empty.
std::string TextDecoder::trimmedTokenText(const WhisperTokenizer& tokenizer, int64_t token) {
    std::string text = tokenizer.decode({token});
    const auto& trim = Constants::specialTokenCharacters();
    // Works on bytes. The cast to unsigned char below keeps a byte above 127 from being
    // sign-extended into a huge char32_t.
    size_t begin = 0, end = text.size();
    while (begin < end && trim.count(char32_t(static_cast<unsigned char>(text[begin])))) ++begin;
    while (end > begin && trim.count(char32_t(static_cast<unsigned char>(text[end - 1])))) --end;
    return text.substr(begin, end - begin);
}

TextDecoder::TextDecoder() : shared_(std::make_shared<Shared>()), callbackRunner_(runOnProgressPool) {}

TextDecoder::~TextDecoder() = default;

void TextDecoder::unloadModel() {
    WhisperMLModel::unloadModel();
    // Released, like the model, after the lock is let go.
    std::shared_ptr<WhisperMLModel> prefill;
    std::shared_ptr<LanguageLogitsFilter> filter;
    // Declared last and therefore destroyed first, which is what lets the two locals above drop
    // their references without the lock. The tokenizer and the logits filters set by the caller
    // are kept.
    std::lock_guard lock(lock_);
    prefill = std::exchange(prefillData_, nullptr);
    filter = std::exchange(languageLogitsFilter_, nullptr);
}

// Returns a shared pointer by value, so the caller's tokenizer stays alive when another one is set
// meanwhile; decodeText relies on this for the length of a window.
std::shared_ptr<WhisperTokenizer> TextDecoder::tokenizer() const {
    std::lock_guard lock(lock_);
    return tokenizer_;
}
void TextDecoder::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    std::lock_guard lock(lock_);
    tokenizer_ = std::move(tokenizer);
}
std::shared_ptr<WhisperMLModel> TextDecoder::prefillData() const {
    std::lock_guard lock(lock_);
    return prefillData_;
}
void TextDecoder::setPrefillData(std::shared_ptr<WhisperMLModel> prefillData) {
    std::lock_guard lock(lock_);
    prefillData_ = std::move(prefillData);
}
bool TextDecoder::isModelMultilingual() const {
    std::lock_guard lock(lock_);
    return isModelMultilingual_;
}
void TextDecoder::setIsModelMultilingual(bool multilingual) {
    std::lock_guard lock(lock_);
    isModelMultilingual_ = multilingual;
}
std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> TextDecoder::logitsFilters() const {
    std::lock_guard lock(lock_);
    return logitsFilters_;
}
void TextDecoder::setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) {
    std::lock_guard lock(lock_);
    logitsFilters_ = std::move(filters);
}

// True only when a model is loaded and declares, as an array, the same output that predictLogits
// reads for the alignment weights.
bool TextDecoder::supportsWordTimestamps() const {
    const auto m = model();
    if (!m) return false;
    const auto& outputs = m->modelDescription().outputDescriptionsByName;
    auto it = outputs.find("alignment_heads_weights");
    return it != outputs.end() && it->second.type == platform::ml::MLFeatureType::multiArray;
}
// These sizes come from the shapes the loaded model declares, the last argument being the axis.
// The sequence length of the key cache is axis 3, the same axis that stepLimit measures on the
// actual arrays.
std::optional<int> TextDecoder::logitsSize() const { return ModelUtilities::getModelOutputDimension(model(), "logits", 2); }
std::optional<int> TextDecoder::kvCacheEmbedDim() const { return ModelUtilities::getModelInputDimension(model(), "key_cache", 1); }
std::optional<int> TextDecoder::kvCacheMaxSequenceLength() const { return ModelUtilities::getModelInputDimension(model(), "key_cache", 3); }
std::optional<int> TextDecoder::windowSize() const { return ModelUtilities::getModelInputDimension(model(), "encoder_output_embeds", 3); }
std::optional<int> TextDecoder::embedSize() const { return ModelUtilities::getModelInputDimension(model(), "encoder_output_embeds", 1); }

const quarnel::EarlyStopActor& TextDecoder::earlyStopActor() const { return shared_->earlyStopActor; }

std::shared_ptr<LanguageLogitsFilter> TextDecoder::languageLogitsFilter() const {
    std::lock_guard lock(lock_);
    return languageLogitsFilter_;
}

// An empty runner restores the default one. A window copies the runner when it starts, so a change
// takes effect from the next window on.
void TextDecoder::setCallbackRunner(CallbackRunner runner) {
    std::lock_guard lock(lock_);
    callbackRunner_ = runner ? std::move(runner) : CallbackRunner(runOnProgressPool);
}

std::optional<TextDecoderMLMultiArrayOutputType> TextDecoder::predictLogits(const TextDecoderInputType& input, std::stop_token stop) {
    const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayInputType*>(&input);
    if (!arrays) throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
    auto output = predictLogits(arrays->inputIds, arrays->cacheLength, arrays->keyCache, arrays->valueCache, arrays->kvCacheUpdateMask,
                                arrays->encoderOutputEmbeds, arrays->decoderKeyPaddingMask, stop);
    // Without a model the overload returns nothing, which becomes an output with no logits here;
    // predictStep turns either form into a decodingLogitsFailed error.
    return output ? output : TextDecoderMLMultiArrayOutputType{};
}

std::optional<TextDecoderMLMultiArrayOutputType> TextDecoder::predictLogits(const MLMultiArray& inputIds, const MLMultiArray& cacheLength,
                                                                            const MLMultiArray& keyCache, const MLMultiArray& valueCache,
                                                                            const MLMultiArray& kvCacheUpdateMask, const MLMultiArray& encoderOutputEmbeds,
                                                                            const MLMultiArray& decoderKeyPaddingMask, std::stop_token stop) {
    // The local pointer keeps the model alive through the prediction even if unloadModel runs on
    // another thread.
    const auto m = model();
    if (!m) return std::nullopt;
    const TextDecoderInput input(inputIds, cacheLength, keyCache, valueCache, kvCacheUpdateMask, encoderOutputEmbeds, decoderKeyPaddingMask);
    platform::dispatch::checkCancellation(stop);
    const auto output = quarnel::asyncPrediction(*m, input, {}, stop);
    // A missing output is read as absent instead of failing here. The callers decide what they
    // need: predictStep insists on logits, updateCaches on both cache updates, and the alignment
    // weights may be missing.
    auto read = [&](const char* name) -> std::optional<MLMultiArray> {
        auto value = output->featureValue(name);
        return value ? value->multiArrayValue() : std::nullopt;
    };
    TextDecoderMLMultiArrayOutputType result;
    result.logits = read("logits");
    result.cache = DecodingCache{read("key_cache_updates"), read("value_cache_updates"), read("alignment_heads_weights")};
    return result;
}

std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(const DecodingOptions& options, int64_t /*prefilledIndex*/,
                                                                               int64_t initialPromptIndex, const WhisperTokenizer& tokenizer) const {
    // Starts from a copy of the filters set by the caller, so these run before the ones added
    // below and the stored list does not grow from window to window.
    std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters().value_or(std::vector<std::shared_ptr<LogitsFiltering>>{});
    const SpecialTokens& specialTokens = tokenizer.specialTokens();
    if (options.suppressBlank) {
        // Sampling begins after the whole prompt; the prefilled index lies inside it, so the filter
        // would never see a list of exactly that length.
        filters.push_back(std::make_shared<SuppressBlankFilter>(specialTokens, initialPromptIndex));
    }
    if (!options.supressTokens.empty()) {
        std::vector<int64_t> text;
        for (int64_t token : options.supressTokens) {
            // Negative ids and ids from specialTokenBegin upwards are dropped, so this option can
            // suppress text tokens only.
            if (token >= 0 && token < specialTokens.specialTokenBegin) text.push_back(token);
        }
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(text)));
    }
    if (!options.withoutTimestamps) {
        std::optional<int64_t> maxInitialTimestampIndex;
        if (options.maxInitialTimestamp) {
            // Seconds become a count of 0.02 s timestamp steps, cut toward zero: 1.0 s gives 50. A
            // result that is not finite, or too large for 32 bits, leaves the limit absent,
            // because converting an out-of-range float to an integer is undefined.
            const float index = *options.maxInitialTimestamp / 0.02f;
            if (std::isfinite(index) && std::fabs(index) < float(std::numeric_limits<int32_t>::max())) maxInitialTimestampIndex = int64_t(index);
        }
        filters.push_back(std::make_shared<TimestampRulesFilter>(specialTokens, initialPromptIndex, maxInitialTimestampIndex, isModelMultilingual()));
    }
    return filters;
}

void TextDecoder::debugCaches(const DecodingInputs& inputs, int64_t tokenIndex, int64_t prefillSize) const {
    (void)tokenIndex;
    if (Logging::shared().logLevel() != Logging::LogLevel::debug) return;
    char line[160];
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    std::snprintf(line, sizeof line, "Cache Length: %2.0f Input Token: %4.0f", inputs.cacheLength().value(0), inputs.inputIds().value(0));
    Logging::debug(line);
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    const auto& alignment = inputs.alignmentWeights();
    const int64_t alignmentRows = alignment.shape().empty() ? 0 : alignment.shape()[0];
    const int64_t alignmentColumns = alignment.shape().size() > 1 ? alignment.shape()[1] : 1;
    // The smallest of the array sizes bounds the loop, so small arrays are not read past their
    // end. With a prefill of 3 at most seven rows are logged. The cache columns show the first
    // elements of the flat arrays.
    const int64_t positions = std::min({prefillSize + 4, int64_t(Constants::maxTokenContext), inputs.kvCacheUpdateMask().count(),
                                        inputs.decoderKeyPaddingMask().count(), inputs.keyCache().count(), inputs.valueCache().count()});
    for (int64_t p = 0; p < positions; ++p) {
        // The alignment column shown is the first of row p.
        const double align = p < alignmentRows ? alignment.value(p * alignmentColumns) : 0.0;
        std::snprintf(line, sizeof line, "%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d", inputs.keyCache().value(p), inputs.valueCache().value(p), align,
                      inputs.kvCacheUpdateMask().value(p), inputs.decoderKeyPaddingMask().value(p), int(p));
        Logging::debug(line);
    }
}

// One window's decoding: what it was given and what it carries from step to step.
struct TextDecoder::Window {
    // The references borrow from decodeText and its caller, so a Window must not outlive that
    // call; tasks that may run later take copies instead.
    const WhisperTokenizer& tokenizer;
    const SpecialTokens& specialTokens;
    const DecodingOptions& options;
    const AudioEncoderOutputType& encoderOutput;
    // Null when the inputs are of another kind: the first step then fails.
    DecodingInputs* inputs;
    TokenSampling& sampler;
    const TextDecodingCallback& callback;
    CallbackRunner runner;
    std::stop_token stop;
    UUID id = UUID::random();
    // Token texts are only made for the log when it shows them.
    bool debugging = Logging::shared().logLevel() == Logging::LogLevel::debug;

    // The cache length on entry. It is the index of the first step, as the positions before it are
    // already filled.
    int64_t prefilledIndex = 0;
    std::vector<int64_t> initialPrompt{};
    std::vector<std::shared_ptr<LogitsFiltering>> filters{};
    // Begins as the prompt and grows by one token per step once the last prompt position has been
    // fed.
    std::vector<int64_t> currentTokens{};
    // Runs parallel to currentTokens, with zeros for the prompt, so both must be extended
    // together.
    std::vector<float> logProbs{};
    int64_t nextToken = 0;
    bool isFirstTokenLogProbTooLow = false;
    // Set once the model has returned alignment weights; without it the result's cache carries
    // none.
    bool hasAlignment = false;

    // Times are in seconds and overlap: nonPrediction runs from the start of filtering to the end
    // of the step and so contains filtering, sampling and cache time, while loop covers the whole
    // step.
    double predictions = 0, filtering = 0, sampling = 0, kvCaching = 0, nonPrediction = 0, loop = 0;
    double totalDecodingLoops = 0, totalKVUpdateRuns = 0;
    // The largest double stands for no first token yet, so that taking the minimum over several
    // windows works. It stays in place when the very first step ends the segment.
    double firstTokenTime = std::numeric_limits<double>::max();

    int64_t promptLength() const { return int64_t(initialPrompt.size()); }

    void logToken(const char* what, int64_t index, int64_t token) const {
        if (debugging) Logging::debug(std::string(what) + " tokenIndex: " + std::to_string(index) + ", token: " + std::to_string(token) + ", text: " + tokenizer.decode({token}));
    }

    TranscriptionTimings timings() const {
        TranscriptionTimings t;
        t.firstTokenTime = firstTokenTime;
        t.decodingLoop = loop;
        t.decodingPredictions = predictions;
        t.decodingFiltering = filtering;
        t.decodingSampling = sampling;
        t.decodingKvCaching = kvCaching;
        t.decodingNonPrediction = nonPrediction;
        t.totalDecodingLoops = totalDecodingLoops;
        t.totalKVUpdateRuns = totalKVUpdateRuns;
        return t;
    }
};

DecodingResult TextDecoder::decodeText(const AudioEncoderOutputType& encoderOutput, DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                       const DecodingOptions& options, const TextDecodingCallback& callback, std::stop_token stop) {
    const auto tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable();

    // The runner is copied out so that lock_ is not held while decoding, which would block every
    // setter for the length of the window.
    CallbackRunner runner;
    {
        std::lock_guard lock(lock_);
        runner = callbackRunner_;
    }
    Window window{*tokenizer, tokenizer->specialTokens(), options, encoderOutput, dynamic_cast<DecodingInputs*>(&decoderInputs),
                  sampler, callback, std::move(runner), stop};
    // A negative position would index before the prompt.
    window.prefilledIndex = std::max<int64_t>(0, int64_t(decoderInputs.cacheLength().value(0)));
    window.initialPrompt = decoderInputs.initialPrompt();
    if (window.initialPrompt.empty()) throw WhisperError::prepareDecoderInputsFailed("Initial prompt is empty");
    window.currentTokens = window.initialPrompt;
    // Covers a start at or beyond the last prompt position: the first step then has no sampled
    // token to feed and uses the prompt's last one.
    window.nextToken = window.initialPrompt.back();
    window.logProbs.assign(window.initialPrompt.size(), 0.0f);
    window.filters = createLogitsFilters(options, window.prefilledIndex, window.promptLength(), *tokenizer);

    const int64_t loopCount = stepLimit(window.inputs, options);
    Logging::debug("Running main loop for a maximum of", loopCount, "iterations, starting at index", window.prefilledIndex);

    // Must come before the first step, since a progress task can only request a stop for a window
    // that has begun.
    shared_->begin(window.id);
    // An error must not leave the window's flag behind either.
    struct WindowEnd {
        Shared& shared;
        const UUID& window;
        // On the normal path the window is ended by hand below, so that a missing flag can be
        // logged; the destructor then does nothing. It acts only when an exception leaves the
        // loop.
        bool done = false;
        ~WindowEnd() {
            if (!done) shared.end(window);
        }
    } windowEnd{*shared_, window.id};

    // The index is a cache position, so prompt and prefill count toward the limit: with a limit of
    // 224 and a prefilled index of 3, at most 221 steps run. If the index has already reached the
    // limit, the result is built from the prompt alone.
    for (int64_t i = window.prefilledIndex; i < loopCount; ++i) {
        if (!decodeStep(window, i)) break;
        // Read between steps, so a stop never interrupts a prediction, and the token of the step
        // just finished is kept.
        if (shared_->earlyStopActor.get(window.id)) break;
    }

    windowEnd.done = true;
    if (!shared_->end(window.id)) Logging::error("Early stop flag not found for window: " + window.id.string());
    return finishWindow(window);
}

int64_t TextDecoder::stepLimit(const DecodingInputs* inputs, const DecodingOptions& options) {
    const int64_t limit = std::min(options.sampleLength, maxTokens);
    // The plain limit lets the first step run and report the wrong kind of inputs, where a limit
    // of zero would hide the problem behind an empty result.
    if (!inputs) return limit;
    // Step i writes cache position i and opens position i + 1: stay inside every array.
    const int64_t capacity = std::min({inputs->keyCache().shape().size() == 4 ? inputs->keyCache().shape()[3] : 0,
                                       inputs->valueCache().shape().size() == 4 ? inputs->valueCache().shape()[3] : 0,
                                       inputs->kvCacheUpdateMask().count(), inputs->decoderKeyPaddingMask().count()});
    // The bound is exclusive. Arrays of 448 positions give 447, so the last step is 446, which
    // writes position 446 and opens 447. A cache without four dimensions counts as 0, and no step
    // runs.
    return std::min(limit, capacity - 1);
}

// Inside the prompt the prompt's token is fed whatever the model predicted, and after it the
// latest sample. The exception is the last prompt position when both candidates are timestamps:
// with a prompt of four tokens ending in one, step 3 feeds the timestamp sampled at step 2.
int64_t TextDecoder::tokenToFeed(const Window& window, int64_t i) {
    const int64_t promptLength = window.promptLength();
    if (i > promptLength - 1) return window.nextToken;
    const int64_t promptToken = window.initialPrompt[size_t(i)];
    if (i == promptLength - 1 && promptToken >= window.specialTokens.timeTokenBegin && window.nextToken >= window.specialTokens.timeTokenBegin) {
        // The model chose where the first segment starts: keep its timestamp.
        window.logToken("Skipping prompt", i, window.nextToken);
        return window.nextToken;
    }
    window.logToken("Forcing prompt", i, promptToken);
    return promptToken;
}

TextDecoderMLMultiArrayOutputType TextDecoder::predictStep(Window& window, int64_t token, int64_t i) {
    if (!window.inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    DecodingInputs& inputs = *window.inputs;
    // The inputs are updated in place: the token to feed and its position are the only values set
    // before a prediction, the caches and masks having been prepared by the previous step's
    // updateCaches.
    inputs.inputIds().setValue(0, double(token));
    inputs.cacheLength().setValue(0, double(i));
    if (i <= window.prefilledIndex + 3) debugCaches(inputs, i, window.prefilledIndex);

    // The pointer form of any_cast gives null for another type instead of throwing, so the error
    // can be one of the decoder's own.
    const auto* encoderArray = std::any_cast<MLMultiArray>(&window.encoderOutput);
    if (!encoderArray) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
    const auto predictionStart = Clock::now();
    auto output = predictLogits(TextDecoderMLMultiArrayInputType(inputs.inputIds(), inputs.cacheLength(), inputs.keyCache(), inputs.valueCache(),
                                                                 inputs.kvCacheUpdateMask(), *encoderArray, inputs.decoderKeyPaddingMask()),
                                window.stop);
    window.predictions += seconds(Clock::now() - predictionStart);
    if (!output || !output->logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");
    return std::move(*output);
}

bool TextDecoder::decodeStep(Window& window, int64_t i) {
    const auto stepStart = Clock::now();
    const int64_t token = tokenToFeed(window, i);
    // Records the token really fed, which may be a sampled timestamp instead of the prompt's own.
    // It has to happen before filtering, as the filters and the sampler read this list.
    if (i == window.promptLength() - 1) window.currentTokens[size_t(i)] = token;
    const auto output = predictStep(window, token, i);

    const auto filteringStart = Clock::now();
    MLMultiArray logits = *output.logits;
    // Each filter receives the previous one's output, so the order of the list matters.
    for (const auto& filter : window.filters) logits = filter->filterLogits(logits, window.currentTokens);
    window.filtering += seconds(Clock::now() - filteringStart);

    const auto samplingStart = Clock::now();
    const SamplingResult sampled = window.sampler.update(window.currentTokens, logits, window.logProbs);
    if (sampled.tokens.empty() || sampled.logProbs.empty()) throw WhisperError::decodingFailed("Sampling produced no token");
    // Stored on prompt steps too, because tokenToFeed may need it at the last prompt position.
    window.nextToken = sampled.tokens.back();
    const float nextLogprob = sampled.logProbs.back();
    window.logToken("Predicted next", i + 1, window.nextToken);
    window.sampling += seconds(Clock::now() - samplingStart);

    // Judged only on the first step that is run, and only when a threshold is set. With a
    // threshold of -1.5, a value of -2.0 ends the window at once and -1.5 itself does not.
    // finishWindow passes the flag on to the fallback decision.
    if (i == window.prefilledIndex && window.options.firstTokenLogProbThreshold && nextLogprob < *window.options.firstTokenLogProbThreshold) {
        window.isFirstTokenLogProbTooLow = true;
    }
    const bool isSegmentCompleted = sampled.completed || window.isFirstTokenLogProbTooLow || int64_t(window.currentTokens.size()) >= maxTokens;
    if (isSegmentCompleted) {
        // This step still counts, its token is not kept.
        window.nonPrediction += seconds(Clock::now() - filteringStart);
        window.loop += seconds(Clock::now() - stepStart);
        window.totalDecodingLoops += 1;
        return false;
    }
    // Samples taken earlier in the prompt are dropped, since the prompt already holds the
    // following token. With four prompt tokens, the samples of steps 0 to 2 are not added and that
    // of step 3 becomes the token at index 4.
    if (i >= window.promptLength() - 1) {
        window.currentTokens.push_back(window.nextToken);
        window.logProbs.push_back(nextLogprob);
    }

    const auto cacheStart = Clock::now();
    // Skipped when the segment is complete, as no further step would read the caches.
    updateCaches(window, output, i);
    window.kvCaching += seconds(Clock::now() - cacheStart);

    reportProgress(window, i);

    window.nonPrediction += seconds(Clock::now() - filteringStart);
    window.loop += seconds(Clock::now() - stepStart);
    window.totalDecodingLoops += 1;
    window.totalKVUpdateRuns += 1;
    if (i == window.prefilledIndex) {
        Logging::debug("Found first token at: " + platform::foundation::iso8601(std::chrono::system_clock::now()));
        window.firstTokenTime = platform::foundation::absoluteTimeNow();
    }
    return true;
}

void TextDecoder::updateCaches(Window& window, const TextDecoderMLMultiArrayOutputType& output, int64_t i) {
    if (!output.cache || !output.cache->keyCache || !output.cache->valueCache) {
        throw WhisperError::decodingLogitsFailed("Invalid model output");
    }
    DecodingInputs& inputs = *window.inputs;
    // The updates for the token just fed go into position i, the one announced to the model
    // through cacheLength.
    updateKVCache(inputs.keyCache(), *output.cache->keyCache, inputs.valueCache(), *output.cache->valueCache, i);
    auto& paddingMask = inputs.decoderKeyPaddingMask();
    auto& updateMask = inputs.kvCacheUpdateMask();
    // Prepares the masks for the next step. After step 5 padding entry 6 is 0, and the 1 in the
    // update mask has moved from entry 5 to entry 6. The bounds checks allow for a last step with
    // no position after it.
    if (i + 1 < paddingMask.count()) paddingMask.setValue(i + 1, 0);
    if (i < updateMask.count()) updateMask.setValue(i, 0);
    if (i + 1 < updateMask.count()) updateMask.setValue(i + 1, 1);
    if (output.cache->alignmentWeights) {
        updateAlignmentWeights(inputs.alignmentWeights(), *output.cache->alignmentWeights, i);
        window.hasAlignment = true;
    }
}

void TextDecoder::reportProgress(const Window& window, int64_t i) {
    // The report's text and figures cost a decode and a compression per step: only for a listener.
    if (!window.callback) return;
    std::vector<int64_t> shown;
    if (window.options.skipSpecialTokens) {
        // Only the displayed text leaves out the special tokens; the reported token list stays
        // complete.
        for (int64_t t : window.currentTokens) {
            if (t < window.specialTokens.specialTokenBegin) shown.push_back(t);
        }
    } else {
        shown = window.currentTokens;
    }
    TranscriptionProgress progress;
    progress.timings = window.timings();
    progress.text = window.tokenizer.decode(shown);
    progress.tokens = window.currentTokens;
    // The division holds because decodeText rejects an empty prompt and the list never shrinks.
    progress.avgLogprob = std::accumulate(window.logProbs.begin(), window.logProbs.end(), 0.0f) / float(window.logProbs.size());
    progress.compressionRatio = TextUtilities::compressionRatio(window.currentTokens);
    progress.windowId = 0;

    // While the prompt is still being fed the callback is told of progress, but its answer cannot
    // stop the window.
    const bool insidePrompt = i < window.promptLength() - 1;
    // A queued task does not keep Shared alive: once the decoder is gone the lock fails and the
    // callback is not called.
    std::weak_ptr<Shared> weakShared = shared_;
    // Everything the task needs is captured by value, because the Window lives in decodeText's
    // frame and may be gone when the task runs.
    window.runner([weakShared, callback = window.callback, progress = std::move(progress), windowId = window.id, insidePrompt] {
        auto shared = weakShared.lock();
        if (!shared) return;
        try {
            const std::optional<bool> answer = callback(progress);
            // Only an explicit false asks for a stop; no answer lets the decoding go on.
            if (answer && !*answer && !insidePrompt) shared->requestStop(windowId);
        } catch (const std::exception& e) {
            Logging::error(std::string("Progress callback failed: ") + e.what());
        } catch (...) {
            Logging::error("Progress callback failed");
        }
    });
}

DecodingResult TextDecoder::finishWindow(const Window& window) {
    const SpecialTokens& specialTokens = window.specialTokens;
    std::optional<DecodingCache> cache;
    if (window.inputs) {
        cache = DecodingCache{window.inputs->keyCache(), window.inputs->valueCache(),
                              window.hasAlignment ? std::optional<MLMultiArray>(window.inputs->alignmentWeights()) : std::nullopt};
    }

    // The tokens from the start of transcript through the end of text.
    const SamplingResult final = window.sampler.finalize(window.currentTokens, window.logProbs);
    const auto& finalTokens = final.tokens;
    // Drops whatever precedes the start token, such as earlier context in the prompt. With the
    // start token at index 5 and the end token at index 20, the sixteen tokens from 5 to 20 are
    // kept, both included. A missing start token keeps the list from its beginning, a missing end
    // token keeps it to its end.
    const size_t startIndex = size_t(std::find(finalTokens.begin(), finalTokens.end(), specialTokens.startOfTranscriptToken) - finalTokens.begin());
    const size_t begin = startIndex < finalTokens.size() ? startIndex : 0;
    // The search starts at begin, so an end token in the dropped part cannot cut the window short.
    const size_t endIndex = size_t(std::find(finalTokens.begin() + std::ptrdiff_t(begin), finalTokens.end(), specialTokens.endToken) - finalTokens.begin());
    const size_t end = endIndex < finalTokens.size() ? endIndex + 1 : finalTokens.size();
    std::vector<int64_t> tokens(finalTokens.begin() + std::ptrdiff_t(begin), finalTokens.begin() + std::ptrdiff_t(end));
    std::vector<float> keptLogProbs;
    // Cut to the same range as the tokens, so that entry k of both lists belongs together; the
    // size check covers a sampler that returns fewer probabilities than tokens.
    for (size_t k = begin; k < end && k < final.logProbs.size(); ++k) keptLogProbs.push_back(final.logProbs[k]);
    std::vector<std::map<int64_t, float>> tokenLogProbs;
    for (size_t k = 0; k < tokens.size() && k < keptLogProbs.size(); ++k) tokenLogProbs.push_back({{tokens[k], keptLogProbs[k]}});

    // The guard avoids dividing by zero when no probability was kept.
    const float avgLogProb =
        keptLogProbs.empty() ? 0.0f : std::accumulate(keptLogProbs.begin(), keptLogProbs.end(), 0.0f) / float(keptLogProbs.size());
    // Timestamps and other special tokens are left out so that the ratio reflects how repetitive
    // the text itself is.
    std::vector<int64_t> textTokens;
    for (int64_t t : tokens) {
        if (t < specialTokens.specialTokenBegin) textTokens.push_back(t);
    }
    const float compressionRatio = TextUtilities::compressionRatio(textTokens);
    const auto [language, languageProbs] = windowLanguage(window, tokens, keptLogProbs);

    const std::string text = window.tokenizer.decode(tokens);
    Logging::debug("Completed window: " + text);

    DecodingResult result;
    result.language = language;
    result.languageProbs = languageProbs;
    result.tokens = tokens;
    result.tokenLogProbs = tokenLogProbs;
    result.text = text;
    result.avgLogProb = avgLogProb;
    result.noSpeechProb = 0;
    // Rounding hides the half-precision error: 0.19995117 is reported as 0.2.
    result.temperature = quarnel::rounded(float(window.sampler.temperature()), 3);
    result.compressionRatio = compressionRatio;
    result.cache = cache;
    result.timings = window.timings();
    // decodeWithFallback reads this verdict to decide whether to decode the window again at the
    // next temperature.
    result.fallback = DecodingFallback::make(window.options, window.isFirstTokenLogProbTooLow, 0.0f, compressionRatio, avgLogProb);
    return result;
}

std::pair<std::string, std::map<std::string, float>> TextDecoder::windowLanguage(const Window& window, const std::vector<int64_t>& tokens,
                                                                                 const std::vector<float>& logProbs) {
    // A language given in the options wins over any language token in the window. Its probability
    // is entered as 0, as nothing was measured, and the default language below is treated alike.
    if (window.options.language) return {*window.options.language, {{*window.options.language, 0.0f}}};
    const auto& languageTokens = window.tokenizer.allLanguageTokens();
    // The first language token counts, should the window hold several.
    const auto found = std::find_if(tokens.begin(), tokens.end(), [&](int64_t t) { return languageTokens.count(t) > 0; });
    if (found == tokens.end()) {
        const std::string language(Constants::defaultLanguageCode);
        return {language, {{language, 0.0f}}};
    }
    const std::string language = trimmedTokenText(window.tokenizer, *found);
    // The probability is read at the token's own index, so logProbs must run parallel to tokens.
    return {language, {{language, logProbs[size_t(found - tokens.begin())]}}};
}

} // namespace ondrel
