/*
 * Turns one window of samples into a language and a list of timed segments. decode() fetches the
 * pipeline through load_ and passes it with the lock to the static transcribe(), which can also
 * run without a decoder object. There the language is picked first, because options() needs it for
 * the transcribe call that follows.
 */
#include "Murmelo/Files/LocalFileDecoder.h"

#include "Murmelo/Live/AsyncLock.h"
#include "Murmelo/Live/WhisperEngine.h"
#include "Murmelo/Live/WhisperModel.h"
#include "Ondrel/Pipeline/Ondrel.h"

namespace murmelo {

LocalFileDecoder::LocalFileDecoder() : LocalFileDecoder(Options{}) {}

// Options left out are filled from WhisperModel::shared(). The default loader is only stored here,
// so load() first runs in decode(). The lock is kept as a reference and must outlive the decoder.
LocalFileDecoder::LocalFileDecoder(Options options)
    : load_(options.load ? std::move(options.load) : std::function<Pipeline()>([] { return WhisperModel::shared().load(); })),
      decodes_(options.decodes ? *options.decodes : WhisperModel::shared().decodes) {}

// Detection is off because transcribe() has already settled the language and passes it in.
ondrel::DecodingOptions LocalFileDecoder::options(const std::string& language) {
    return ondrel::DecodingOptions({
        .verbose = false,
        .task = ondrel::DecodingTask::transcribe,
        .language = language,
        .temperature = 0,
        .temperatureIncrementOnFallback = 0.2f,
        .temperatureFallbackCount = 3,
        .sampleLength = ondrel::Constants::maxTokenContext,
        .topK = 5,
        .usePrefillPrompt = true,
        .usePrefillCache = true,
        .detectLanguage = false,
        .skipSpecialTokens = true,
        .withoutTimestamps = false,
        .wordTimestamps = false,
        .maxInitialTimestamp = std::nullopt,
        .maxWindowSeek = std::nullopt,
        .clipTimestamps = {},
        .windowClipTime = 1.0f,
        .promptTokens = std::nullopt,
        .prefixTokens = std::nullopt,
        .suppressBlank = false,
        .supressTokens = std::vector<int64_t>{},
        .compressionRatioThreshold = 2.4f,
        .logProbThreshold = -1.0f,
        .firstTokenLogProbThreshold = -1.5f,
        .noSpeechThreshold = 0.6f,
        .concurrentWorkerCount = 16,
        .chunkingStrategy = std::nullopt,
    });
}

FileDecoder::Result LocalFileDecoder::transcribe(ondrel::Ondrel& pipe, AsyncLock& decodes, std::span<const float> samples,
                                                 const std::vector<std::string>& languages) {
    // One copy serves both the language pick and the transcription, and it is made before the lock
    // is taken so that copying holds up no other decode.
    const std::vector<float> audio(samples.begin(), samples.end());
    Result out;
    ondrel::Ondrel::Results results;
    {
        // The guard's block ends before the segments are converted, so the next decode need not
        // wait for that.
        AsyncLock::Guard held(decodes);
        out.language = WhisperEngine::pickLanguage(pipe, audio, languages, std::nullopt);
        results = pipe.transcribe(audio, options(out.language));
    }
    for (const auto& result : results) {
        // An empty result adds no segments; the others still count.
        if (!result) continue;
        for (const auto& segment : result->segments.get()) {
            out.segments.push_back({static_cast<double>(segment.start), static_cast<double>(segment.end), segment.text});
        }
    }
    return out;
}

FileDecoder::Result LocalFileDecoder::decode(std::span<const float> samples, const std::vector<std::string>& languages) {
    const Pipeline pipe = load_();
    // A loader may return null instead of throwing, and the pipeline is dereferenced next.
    if (!pipe) throw std::runtime_error("no speech model");
    return transcribe(*pipe, decodes_, samples, languages);
}

} // namespace murmelo
