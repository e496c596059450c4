// The language detection step of the text decoder: one prediction at position 0 after the start of
// transcript, every token but the language tokens forbidden, one token sampled.
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "QuarnelCore/Logging.h"

#include <chrono>

namespace ondrel {

using platform::ml::MLMultiArray;
using quarnel::Logging;

namespace {


double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Works as a decoding run of a single step: the caller's inputs are set to that one token, the
// model predicts, a cached filter narrows the logits and the caller's sampler picks. Only the
// language, its log probabilities and two timings are filled in on the result. A missing
// tokenizer, logits size, encoder array or sampled token throws, whereas an unsupported language
// does not.
DecodingResult TextDecoder::detectLanguage(const AudioEncoderOutputType& encoderOutput, DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                           std::stop_token stop) {
    const auto tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable();
    const auto vocabulary = logitsSize();
    if (!vocabulary) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    const SpecialTokens& specialTokens = tokenizer->specialTokens();

    // The two lists run in parallel, one log probability per token; 0.0 is log 1, so the given
    // start token carries no penalty.
    const std::vector<int64_t> tokens = {specialTokens.startOfTranscriptToken};
    const std::vector<float> logProbs = {0.0f};

    std::shared_ptr<LanguageLogitsFilter> filter;
    {
        // The lock covers both the check and the replacement of the cached filter, which is built
        // for one vocabulary size. The local shared_ptr keeps this call's filter alive after the
        // lock is released, even if another call replaces the member.
        std::lock_guard lock(lock_);
        if (!languageLogitsFilter_ || languageLogitsFilter_->logitsDim != *vocabulary) {
            languageLogitsFilter_ = std::make_shared<LanguageLogitsFilter>(tokenizer->allLanguageTokens(), *vocabulary, 0);
        }
        filter = languageLogitsFilter_;
    }

    decoderInputs.inputIds().setValue(0, double(specialTokens.startOfTranscriptToken));
    decoderInputs.cacheLength().setValue(0, 0);

    const auto predictionStart = std::chrono::steady_clock::now();
    Logging::debug("Detecting language...");
    // The pointer form of any_cast gives null for another type instead of throwing bad_any_cast,
    // so a wrong type surfaces as a WhisperError.
    const auto* encoderArray = std::any_cast<MLMultiArray>(&encoderOutput);
    if (!encoderArray) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
    auto* inputs = dynamic_cast<DecodingInputs*>(&decoderInputs);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");

    const auto output = predictLogits(TextDecoderMLMultiArrayInputType(inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(),
                                                                       inputs->valueCache(), inputs->kvCacheUpdateMask(), *encoderArray,
                                                                       inputs->decoderKeyPaddingMask()),
                                      stop);
    if (!output || !output->logits) {
        Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const double predictionTime = since(predictionStart);

    // The filter was built with sampleBegin 0, so it acts on this one-token list. With language
    // tokens 5 and 6 in a vocabulary of 10 it forbids 0 to 4 and 7 to 9.
    const MLMultiArray logits = filter->filterLogits(*output->logits, tokens);

    const auto samplingStart = std::chrono::steady_clock::now();
    const SamplingResult sampled = sampler.update(tokens, logits, logProbs);
    if (sampled.tokens.empty() || sampled.logProbs.empty()) throw WhisperError::decodingFailed("Sampling produced no token");
    const int64_t languageToken = sampled.tokens.back();
    const double samplingTime = since(samplingStart);

    std::map<std::string, float> languageProbs;
    const auto& languageTokens = tokenizer->allLanguageTokens();
    // Stops at the shorter list and skips tokens outside the language set. The values stay log
    // probabilities, as the sampler returned them.
    for (size_t k = 0; k < sampled.tokens.size() && k < sampled.logProbs.size(); ++k) {
        if (languageTokens.count(sampled.tokens[k])) languageProbs[trimmedTokenText(*tokenizer, sampled.tokens[k])] = sampled.logProbs[k];
    }

    std::string language = trimmedTokenText(*tokenizer, languageToken);
    // An unknown code is logged and replaced, not thrown. languageProbs was filled before this and
    // keeps the sampled token's own text as key, so it may lack the language returned.
    if (Constants::languageCodes().count(language)) {
        Logging::debug("Detected language: " + language);
    } else {
        Logging::error("Detected language " + language + " is not supported, defaulting to " + std::string(Constants::defaultLanguageCode));
        language = std::string(Constants::defaultLanguageCode);
    }

    DecodingResult result;
    result.language = language;
    result.languageProbs = languageProbs;
    TranscriptionTimings timings;
    // Filtering runs between the two measurements and counts in neither.
    timings.decodingPredictions = predictionTime;
    timings.decodingSampling = samplingTime;
    result.timings = timings;
    return result;
}

} // namespace ondrel
