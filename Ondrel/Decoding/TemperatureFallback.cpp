/*
 * Runs the decoding attempts for one window in a loop. The temperatures are worked out up front,
 * each attempt gets its own sampler and its own copy of the options, and the loop ends at the
 * first result that asks for no fallback. The attempts share the caller's state, so decoder
 * inputs, detected language and fallback index carry over from one attempt to the next and out to
 * the caller. Timings are added as the loop goes, so the work of discarded attempts stays in the
 * totals.
 */
#include "Ondrel/Decoding/TemperatureFallback.h"

#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Core/TranscriptionTimings.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Json.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace ondrel {

using platform::ml::Float16;
using quarnel::Logging;

namespace {

// Widening to float shows the half-precision value really used: 0.2 is listed as 0.19995117.
std::string listText(const std::vector<Float16>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += platform::foundation::shortestText(float(values[i]));
    }
    return text + "]";
}

void mergeDecoderTimings(TranscriptionTimings& into, const TranscriptionTimings& from) {
    // The first token time is a clock reading, of which the earliest counts; the other figures are
    // durations and counts and add up. A window without a first token reports the largest double,
    // which the minimum passes over.
    into.firstTokenTime = std::min(into.firstTokenTime, from.firstTokenTime);
    into.decodingPredictions += from.decodingPredictions;
    into.totalDecodingLoops += from.totalDecodingLoops;
    into.decodingNonPrediction += from.decodingNonPrediction;
    into.decodingFiltering += from.decodingFiltering;
    into.decodingSampling += from.decodingSampling;
    into.decodingKvCaching += from.decodingKvCaching;
    into.totalKVUpdateRuns += from.totalKVUpdateRuns;
}

} // namespace

std::vector<Float16> fallbackTemperatures(const DecodingOptions& options) {
    const Float16 start(options.temperature);
    const Float16 increment(options.temperatureIncrementOnFallback);
    const int64_t count = std::max<int64_t>(options.temperatureFallbackCount, 0);
    std::vector<Float16> temperatures;
    // The bound is inclusive because the count is of retries: 5 gives six temperatures, 0 gives
    // one.
    for (int64_t i = 0; i <= count; ++i) {
        // Product and sum are rounded to half precision separately. With an increment of 0.2, held
        // as 0.19995117, step 3 is 0.59985352 before rounding and 0.59960938 after it.
        Float16 step(float(Float16(float(i))) * float(increment));
        temperatures.push_back(Float16(float(start) + float(step)));
    }
    return temperatures;
}

DecodingResult decodeWithFallback(TextDecoding& textDecoder, const WhisperTokenizer& tokenizer,
                                  const AudioEncoderOutputType& encoderSegment, const DecodingOptions& decodingOptions,
                                  const TextDecodingCallback& callback, TemperatureFallbackState& state,
                                  TranscriptionTimings& timings, std::stop_token stop) {
    Logging::ScopedSignpost signpost("Decode", Logging::TranscribeTask::signposter());
    if (state.decoderInputs == nullptr) throw std::invalid_argument("decodeWithFallback: decoder inputs are not set");

    const std::vector<Float16> temperatures = fallbackTemperatures(decodingOptions);
    Logging::debug("Decoding with temperatures " + listText(temperatures));

    std::optional<DecodingResult> result;
    for (size_t i = 0; i < temperatures.size(); ++i) {
        platform::dispatch::checkCancellation(stop);
        const Float16 temperature = temperatures[i];
        Logging::info("Decoding Temperature:", float(temperature));
        const auto attemptStart = std::chrono::steady_clock::now();

        GreedyTokenSampler sampler(temperature, decodingOptions.topK, tokenizer.specialTokens().endToken);
        DecodingOptions attemptOptions = decodingOptions;

        // The test reads the caller's options, not the attempt's copy, so a language found by one
        // attempt does not keep the next from detecting again at its own temperature.
        if (textDecoder.isModelMultilingual() && !decodingOptions.language && decodingOptions.detectLanguage) {
            std::optional<DecodingResult> languageResult;
            try {
                languageResult = textDecoder.detectLanguage(encoderSegment, *state.decoderInputs, sampler, stop);
            } catch (const platform::dispatch::CancellationError&) {
                // Caught ahead of the general handler so that a stop request ends the whole call
                // instead of passing for a failed detection.
                throw;
            } catch (const std::exception&) {
                // The attempt decodes without a language.
            }
            attemptOptions.language =
                languageResult ? std::optional<std::string>(languageResult->language) : std::nullopt;
            state.detectedLanguage = attemptOptions.language;
            if (decodingOptions.usePrefillPrompt) {
                // The pointer in the state is replaced, so the decoding below, the reset after a
                // fallback and the caller all work with the inputs returned here.
                state.decoderInputs = &textDecoder.prefillDecoderInputs(*state.decoderInputs, attemptOptions, stop);
            }
            Logging::debug("Prefill prompt updated to: " + promptText(tokenizer, state.decoderInputs->initialPrompt()));
            if (languageResult && languageResult->timings) {
                timings.decodingPredictions += languageResult->timings->decodingPredictions;
                timings.decodingSampling += languageResult->timings->decodingSampling;
            }
        }

        result = textDecoder.decodeText(encoderSegment, *state.decoderInputs, sampler, attemptOptions, callback, stop);
        // Fills a gap only: a language already in the state, from the detection above or an
        // earlier call, is kept.
        if (!state.detectedLanguage) state.detectedLanguage = result->language;
        if (result->timings) mergeDecoderTimings(timings, *result->timings);

        if (!result->fallback || !result->fallback->needsFallback) break;

        state.fallbackCount = int64_t(i);
        // Measured from the start of the attempt, so language detection is included.
        timings.decodingFallback +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - attemptStart).count();
        // Counted, not overwritten: the figure is the number of fallbacks of the whole run.
        timings.totalDecodingFallbacks += 1;
        // Also runs when the last temperature fails, so the inputs are left reset; after an
        // accepted result they are left as the decoder filled them.
        state.decoderInputs->reset(state.prefilledCacheSize, decodingOptions.sampleLength);
        Logging::info("Fallback #" + std::to_string(i + 1) + " (" + result->fallback->fallbackReason + ")");
    }

    if (!result) throw WhisperError::decodingFailed("Decoding failed");
    return std::move(*result);
}

} // namespace ondrel
