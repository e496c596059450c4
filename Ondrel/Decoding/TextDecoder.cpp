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
    static platform::dispatch::WorkerPool pool(2, "ondrel.progress");
    pool.post(std::move(task));
}

} // namespace

// What progress tasks may still reach after the call that started them returned.
struct TextDecoder::Shared {
    quarnel::EarlyStopActor earlyStopActor;
    std::mutex mutex;
    std::unordered_set<UUID> activeWindows;

    void begin(const UUID& window) {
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
        std::lock_guard lock(mutex);
        if (!activeWindows.count(window)) return; // the window is over: nobody reads its flag again
        Logging::debug("Early stopping");
        earlyStopActor.set(true, window);
    }
};

std::string TextDecoder::trimmedTokenText(const WhisperTokenizer& tokenizer, int64_t token) {
    std::string text = tokenizer.decode({token});
    const auto& trim = Constants::specialTokenCharacters();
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
    std::lock_guard lock(lock_);
    prefill = std::exchange(prefillData_, nullptr);
    filter = std::exchange(languageLogitsFilter_, nullptr);
}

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

bool TextDecoder::supportsWordTimestamps() const {
    const auto m = model();
    if (!m) return false;
    const auto& outputs = m->modelDescription().outputDescriptionsByName;
    auto it = outputs.find("alignment_heads_weights");
    return it != outputs.end() && it->second.type == platform::ml::MLFeatureType::multiArray;
}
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

void TextDecoder::setCallbackRunner(CallbackRunner runner) {
    std::lock_guard lock(lock_);
    callbackRunner_ = runner ? std::move(runner) : CallbackRunner(runOnProgressPool);
}

std::optional<TextDecoderMLMultiArrayOutputType> TextDecoder::predictLogits(const TextDecoderInputType& input, std::stop_token stop) {
    const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayInputType*>(&input);
    if (!arrays) throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
    auto output = predictLogits(arrays->inputIds, arrays->cacheLength, arrays->keyCache, arrays->valueCache, arrays->kvCacheUpdateMask,
                                arrays->encoderOutputEmbeds, arrays->decoderKeyPaddingMask, stop);
    return output ? output : TextDecoderMLMultiArrayOutputType{};
}

std::optional<TextDecoderMLMultiArrayOutputType> TextDecoder::predictLogits(const MLMultiArray& inputIds, const MLMultiArray& cacheLength,
                                                                            const MLMultiArray& keyCache, const MLMultiArray& valueCache,
                                                                            const MLMultiArray& kvCacheUpdateMask, const MLMultiArray& encoderOutputEmbeds,
                                                                            const MLMultiArray& decoderKeyPaddingMask, std::stop_token stop) {
    const auto m = model();
    if (!m) return std::nullopt;
    const TextDecoderInput input(inputIds, cacheLength, keyCache, valueCache, kvCacheUpdateMask, encoderOutputEmbeds, decoderKeyPaddingMask);
    platform::dispatch::checkCancellation(stop);
    const auto output = quarnel::asyncPrediction(*m, input, {}, stop);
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
            if (token >= 0 && token < specialTokens.specialTokenBegin) text.push_back(token);
        }
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(text)));
    }
    if (!options.withoutTimestamps) {
        std::optional<int64_t> maxInitialTimestampIndex;
        if (options.maxInitialTimestamp) {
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

DecodingResult TextDecoder::decodeText(const AudioEncoderOutputType& encoderOutput, DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                       const DecodingOptions& options, const TextDecodingCallback& callback, std::stop_token stop) {
    const auto tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable();
    const SpecialTokens& specialTokens = tokenizer->specialTokens();

    // A negative position would index before the prompt.
    const int64_t prefilledIndex = std::max<int64_t>(0, int64_t(decoderInputs.cacheLength().value(0)));
    const std::vector<int64_t> initialPrompt = decoderInputs.initialPrompt();
    if (initialPrompt.empty()) throw WhisperError::prepareDecoderInputsFailed("Initial prompt is empty");
    const int64_t promptLength = int64_t(initialPrompt.size());
    std::vector<int64_t> currentTokens = initialPrompt;
    int64_t nextToken = initialPrompt.back();
    std::vector<float> logProbs(initialPrompt.size(), 0.0f);

    const auto filters = createLogitsFilters(options, prefilledIndex, promptLength, *tokenizer);

    auto* inputs = dynamic_cast<DecodingInputs*>(&decoderInputs);
    int64_t loopCount = std::min(options.sampleLength, maxTokens);
    if (inputs) {
        // Step i writes cache position i and opens position i + 1: stay inside every array.
        const int64_t capacity = std::min({inputs->keyCache().shape().size() == 4 ? inputs->keyCache().shape()[3] : 0,
                                           inputs->valueCache().shape().size() == 4 ? inputs->valueCache().shape()[3] : 0,
                                           inputs->kvCacheUpdateMask().count(), inputs->decoderKeyPaddingMask().count()});
        loopCount = std::min(loopCount, capacity - 1);
    }
    Logging::debug("Running main loop for a maximum of", loopCount, "iterations, starting at index", prefilledIndex);

    // Token texts are only made for the log when it shows them.
    const bool debugging = Logging::shared().logLevel() == Logging::LogLevel::debug;
    const UUID windowId = UUID::random();
    shared_->begin(windowId);
    // An error must not leave the window's flag behind either.
    struct WindowEnd {
        Shared& shared;
        const UUID& window;
        bool done = false;
        ~WindowEnd() {
            if (!done) shared.end(window);
        }
    } windowEnd{*shared_, windowId};

    CallbackRunner runner;
    {
        std::lock_guard lock(lock_);
        runner = callbackRunner_;
    }

    double predictions = 0, filtering = 0, sampling = 0, kvCaching = 0, nonPrediction = 0, loop = 0;
    double totalDecodingLoops = 0, totalKVUpdateRuns = 0;
    double firstTokenTime = std::numeric_limits<double>::max();
    bool isFirstTokenLogProbTooLow = false;
    bool hasAlignment = false;

    auto currentTimings = [&] {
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
    };

    for (int64_t i = prefilledIndex; i < loopCount; ++i) {
        const auto stepStart = Clock::now();
        int64_t token;
        if (i < promptLength - 1) {
            token = initialPrompt[size_t(i)];
            if (debugging) Logging::debug("Forcing prompt tokenIndex: " + std::to_string(i) + ", token: " + std::to_string(token) + ", text: " + tokenizer->decode({token}));
        } else if (i == promptLength - 1) {
            if (initialPrompt[size_t(i)] >= specialTokens.timeTokenBegin && nextToken >= specialTokens.timeTokenBegin) {
                // The model chose where the first segment starts: keep its timestamp.
                token = nextToken;
                currentTokens[size_t(i)] = token;
                if (debugging) Logging::debug("Skipping prompt tokenIndex: " + std::to_string(i) + ", token: " + std::to_string(token) + ", text: " + tokenizer->decode({token}));
            } else {
                token = initialPrompt[size_t(i)];
                if (debugging) Logging::debug("Forcing prompt tokenIndex: " + std::to_string(i) + ", token: " + std::to_string(token) + ", text: " + tokenizer->decode({token}));
            }
        } else {
            token = nextToken;
        }

        if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
        inputs->inputIds().setValue(0, double(token));
        inputs->cacheLength().setValue(0, double(i));
        if (i <= prefilledIndex + 3) debugCaches(*inputs, i, prefilledIndex);

        const auto* encoderArray = std::any_cast<MLMultiArray>(&encoderOutput);
        if (!encoderArray) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
        const auto predictionStart = Clock::now();
        const auto output = predictLogits(TextDecoderMLMultiArrayInputType(inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(),
                                                                           inputs->valueCache(), inputs->kvCacheUpdateMask(), *encoderArray,
                                                                           inputs->decoderKeyPaddingMask()),
                                          stop);
        predictions += seconds(Clock::now() - predictionStart);
        if (!output || !output->logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");

        const auto filteringStart = Clock::now();
        MLMultiArray logits = *output->logits;
        for (const auto& filter : filters) logits = filter->filterLogits(logits, currentTokens);
        filtering += seconds(Clock::now() - filteringStart);

        const auto samplingStart = Clock::now();
        const SamplingResult sampled = sampler.update(currentTokens, logits, logProbs);
        if (sampled.tokens.empty() || sampled.logProbs.empty()) throw WhisperError::decodingFailed("Sampling produced no token");
        nextToken = sampled.tokens.back();
        const float nextLogprob = sampled.logProbs.back();
        if (debugging) Logging::debug("Predicted next tokenIndex: " + std::to_string(i + 1) + ", token: " + std::to_string(nextToken) + ", text: " + tokenizer->decode({nextToken}));
        sampling += seconds(Clock::now() - samplingStart);

        if (i == prefilledIndex && options.firstTokenLogProbThreshold && nextLogprob < *options.firstTokenLogProbThreshold) {
            isFirstTokenLogProbTooLow = true;
        }
        const bool isSegmentCompleted = sampled.completed || isFirstTokenLogProbTooLow || int64_t(currentTokens.size()) >= maxTokens;
        if (isSegmentCompleted) {
            // This step still counts, its token is not kept.
            nonPrediction += seconds(Clock::now() - filteringStart);
            loop += seconds(Clock::now() - stepStart);
            totalDecodingLoops += 1;
            break;
        }
        if (i >= promptLength - 1) {
            currentTokens.push_back(nextToken);
            logProbs.push_back(nextLogprob);
        }

        const auto cacheStart = Clock::now();
        if (!output->cache || !output->cache->keyCache || !output->cache->valueCache) {
            throw WhisperError::decodingLogitsFailed("Invalid model output");
        }
        updateKVCache(inputs->keyCache(), *output->cache->keyCache, inputs->valueCache(), *output->cache->valueCache, i);
        auto& paddingMask = inputs->decoderKeyPaddingMask();
        auto& updateMask = inputs->kvCacheUpdateMask();
        if (i + 1 < paddingMask.count()) paddingMask.setValue(i + 1, 0);
        if (i < updateMask.count()) updateMask.setValue(i, 0);
        if (i + 1 < updateMask.count()) updateMask.setValue(i + 1, 1);
        if (output->cache->alignmentWeights) {
            updateAlignmentWeights(inputs->alignmentWeights(), *output->cache->alignmentWeights, i);
            hasAlignment = true;
        }
        kvCaching += seconds(Clock::now() - cacheStart);

        std::vector<int64_t> shown;
        if (options.skipSpecialTokens) {
            for (int64_t t : currentTokens) {
                if (t < specialTokens.specialTokenBegin) shown.push_back(t);
            }
        } else {
            shown = currentTokens;
        }
        TranscriptionProgress progress;
        progress.timings = currentTimings();
        progress.text = tokenizer->decode(shown);
        progress.tokens = currentTokens;
        progress.avgLogprob = std::accumulate(logProbs.begin(), logProbs.end(), 0.0f) / float(logProbs.size());
        progress.compressionRatio = TextUtilities::compressionRatio(currentTokens);
        progress.windowId = 0;

        if (callback) {
            const bool insidePrompt = i < promptLength - 1;
            std::weak_ptr<Shared> weakShared = shared_;
            runner([weakShared, callback, progress = std::move(progress), windowId, insidePrompt] {
                auto shared = weakShared.lock();
                if (!shared) return;
                try {
                    const std::optional<bool> answer = callback(progress);
                    if (answer && !*answer && !insidePrompt) shared->requestStop(windowId);
                } catch (const std::exception& e) {
                    Logging::error(std::string("Progress callback failed: ") + e.what());
                } catch (...) {
                    Logging::error("Progress callback failed");
                }
            });
        }

        nonPrediction += seconds(Clock::now() - filteringStart);
        loop += seconds(Clock::now() - stepStart);
        totalDecodingLoops += 1;
        totalKVUpdateRuns += 1;
        if (i == prefilledIndex) {
            Logging::debug("Found first token at: " + platform::foundation::iso8601(std::chrono::system_clock::now()));
            firstTokenTime = platform::foundation::absoluteTimeNow();
        }

        if (shared_->earlyStopActor.get(windowId)) break;
    }

    windowEnd.done = true;
    if (!shared_->end(windowId)) Logging::error("Early stop flag not found for window: " + windowId.string());

    std::optional<DecodingCache> cache;
    if (inputs) {
        cache = DecodingCache{inputs->keyCache(), inputs->valueCache(),
                              hasAlignment ? std::optional<MLMultiArray>(inputs->alignmentWeights()) : std::nullopt};
    }

    const SamplingResult final = sampler.finalize(currentTokens, logProbs);
    const auto& finalTokens = final.tokens;
    const size_t startIndex = size_t(std::find(finalTokens.begin(), finalTokens.end(), specialTokens.startOfTranscriptToken) - finalTokens.begin());
    const size_t begin = startIndex < finalTokens.size() ? startIndex : 0;
    const size_t endIndex = size_t(std::find(finalTokens.begin() + std::ptrdiff_t(begin), finalTokens.end(), specialTokens.endToken) - finalTokens.begin());
    const size_t end = endIndex < finalTokens.size() ? endIndex + 1 : finalTokens.size();
    std::vector<int64_t> tokens(finalTokens.begin() + std::ptrdiff_t(begin), finalTokens.begin() + std::ptrdiff_t(end));
    std::vector<float> keptLogProbs;
    for (size_t k = begin; k < end && k < final.logProbs.size(); ++k) keptLogProbs.push_back(final.logProbs[k]);
    std::vector<std::map<int64_t, float>> tokenLogProbs;
    for (size_t k = 0; k < tokens.size() && k < keptLogProbs.size(); ++k) tokenLogProbs.push_back({{tokens[k], keptLogProbs[k]}});

    const float avgLogProb =
        keptLogProbs.empty() ? 0.0f : std::accumulate(keptLogProbs.begin(), keptLogProbs.end(), 0.0f) / float(keptLogProbs.size());
    std::vector<int64_t> textTokens;
    for (int64_t t : tokens) {
        if (t < specialTokens.specialTokenBegin) textTokens.push_back(t);
    }
    const float compressionRatio = TextUtilities::compressionRatio(textTokens);

    float temperature = options.temperature;
    if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler)) temperature = quarnel::rounded(float(greedy->temperature()), 3);

    std::string language;
    std::map<std::string, float> languageProbs;
    if (options.language) {
        language = *options.language;
        languageProbs = {{language, 0.0f}};
    } else {
        const auto& languageTokens = tokenizer->allLanguageTokens();
        const auto found = std::find_if(tokens.begin(), tokens.end(), [&](int64_t t) { return languageTokens.count(t) > 0; });
        if (found != tokens.end()) {
            language = trimmedTokenText(*tokenizer, *found);
            languageProbs = {{language, keptLogProbs[size_t(found - tokens.begin())]}};
        } else {
            language = std::string(Constants::defaultLanguageCode);
            languageProbs = {{language, 0.0f}};
        }
    }

    const std::string text = tokenizer->decode(tokens);
    Logging::debug("Completed window: " + text);

    DecodingResult result;
    result.language = language;
    result.languageProbs = languageProbs;
    result.tokens = tokens;
    result.tokenLogProbs = tokenLogProbs;
    result.text = text;
    result.avgLogProb = avgLogProb;
    result.noSpeechProb = 0;
    result.temperature = temperature;
    result.compressionRatio = compressionRatio;
    result.cache = cache;
    result.timings = currentTimings();
    result.fallback = DecodingFallback::make(options, isFirstTokenLogProbTooLow, 0.0f, compressionRatio, avgLogProb);
    return result;
}

} // namespace ondrel
