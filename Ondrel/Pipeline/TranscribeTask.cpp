#include "Ondrel/Pipeline/TranscribeTask.h"

#include "Ondrel/Audio/AudioEncoder.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Audio/FeatureExtractor.h"
#include "Ondrel/Core/Progress.h"
#include "Ondrel/Decoding/SegmentSeeker.h"
#include "Ondrel/Decoding/TemperatureFallback.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Dates.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace ondrel {

using platform::dispatch::checkCancellation;
using quarnel::Logging;

namespace {

constexpr int64_t defaultWindowSamples = Constants::defaultWindowSamples;
constexpr double sampleRate = 16000.0;

double now() { return platform::foundation::absoluteTimeNow(); }

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string promptText(const WhisperTokenizer& tokenizer, const std::vector<int64_t>& prompt) {
    std::string text = "[";
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        if (i) text += ", ";
        text += "\"" + tokenizer.convertIdToToken(prompt[i]).value_or("") + "\"";
    }
    return text + "]";
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Three significant digits in the current locale.
std::string threeDigits(float value) {
    std::ostringstream out;
    out.precision(3);
    out << value;
    return out.str();
}


} // namespace

TranscribeTask::TranscribeTask(const TranscriptionTimings& currentTimings, std::shared_ptr<Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                               std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer)
    : timings_(currentTimings), progress_(progress ? std::move(progress) : std::make_shared<Progress>()),
      audioEncoder_(std::move(audioEncoder)), featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)), textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)) {}

TranscribeTask::~TranscribeTask() = default;

void TranscribeTask::windowPreprocess(const std::any&, int64_t, int64_t) {}

std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(int64_t, int64_t,
                                                                    std::vector<TranscriptionSegment> originalSegments) {
    return originalSegments;
}

std::shared_ptr<TranscriptionResult> TranscribeTask::run(const std::vector<float>& audioArray,
                                                         const std::optional<DecodingOptions>& decodeOptions,
                                                         TranscriptionCallback callback, std::stop_token stop) {
    Logging::ScopedSignpost signpost("TranscribeAudio", Logging::TranscribeTask::signposter());
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable();
    const auto& tokenizer = *tokenizer_;
    const auto& specialTokens = tokenizer.specialTokens();

    timings_.pipelineStart = std::min(timings_.pipelineStart, now());
    Logging::debug("Starting pipeline at:", platform::foundation::iso8601(std::chrono::system_clock::now()));

    DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    const double firstClip = decodeOptions && !decodeOptions->clipTimestamps.empty() ? decodeOptions->clipTimestamps.front() : 0.0;
    timings_.inputAudioSeconds = double(audioArray.size()) / sampleRate - firstClip;
    const int64_t maxTokenContext = decodeOptions ? decodeOptions->sampleLength : Constants::maxTokenContext;

    std::vector<TranscriptionSegment> allSegments;
    std::vector<int64_t> allTokens;

    double t0 = now();
    auto decoderInputs = textDecoder_->prepareDecoderInputs({specialTokens.startOfTranscriptToken});
    timings_.decodingInit = now() - t0;
    Logging::debug("Decoder init time:", timings_.decodingInit);

    const double t1 = now();
    if (options.usePrefillPrompt) {
        checkCancellation(stop);
        textDecoder_->prefillDecoderInputs(*decoderInputs, options, stop);
    }
    const int64_t prefilledCacheSize = int64_t(decoderInputs->cacheLength().value(0));
    timings_.prefill = now() - t1;
    Logging::debug("Prefill time:", timings_.prefill);
    Logging::debug("Prefill prompt:", promptText(tokenizer, decoderInputs->initialPrompt()));

    TemperatureFallbackState fallback;
    fallback.decoderInputs = decoderInputs.get();
    fallback.prefilledCacheSize = prefilledCacheSize;
    const auto seekClips = options.prepareSeekClips(int64_t(audioArray.size()));
    if (options.verbose) {
        std::string clips = "[";
        for (std::size_t i = 0; i < seekClips.size(); ++i) {
            clips += (i ? ", (" : "(") + std::to_string(seekClips[i].start) + ", " + std::to_string(seekClips[i].end) + ")";
        }
        Logging::debug("Decoding seek clips:", clips + "]");
    }

    const auto contentFrames = int64_t(audioArray.size());
    // Clips are cut to the audio so that no window reads past the samples.
    auto inside = [contentFrames](int64_t position) { return std::clamp<int64_t>(position, 0, contentFrames); };
    int64_t totalUnits = 0;
    for (const auto& clip : seekClips) totalUnits += std::max<int64_t>(inside(clip.end) - inside(clip.start), 0);
    progress_->setTotalUnitCount(totalUnits);
    const double loopStart = now();

    const int64_t windowSamples = featureExtractor_->windowSamples().value_or(defaultWindowSamples);
    // Margins or seek limits that would keep a window from moving forward are refused up front.
    const auto margin = int64_t(float(options.windowClipTime) * 16000.0f);
    if (margin < 0 || windowSamples <= 0 || (options.maxWindowSeek && *options.maxWindowSeek <= 0)) {
        throw WhisperError::transcriptionFailed("Invalid decoding options: windowClipTime must not be negative and maxWindowSeek must be positive");
    }

    for (const auto& clip : seekClips) {
        const int64_t completedBeforeClip = progress_->completedUnitCount();
        const int64_t clipStart = inside(clip.start);
        const int64_t clipEnd = inside(clip.end);
        int64_t seek = clipStart;
        while (seek < clipEnd - margin) {
            const int64_t segmentSize = std::min({contentFrames - seek, windowSamples, clipEnd - seek});
            const float timeOffset = float(seek) / 16000.0f;
            const float timeOffsetEnd = float(seek + segmentSize) / 16000.0f;
            Logging::debug("Decoding Seek:", std::to_string(seek) + " (" + format("%.2f", timeOffset) + "s)");
            Logging::debug("Decoding Window Size:",
                           std::to_string(segmentSize) + " (" + format("%.2f", timeOffsetEnd - timeOffset) + "s)");

            auto audioStart = now();
            const std::vector<float> slice(audioArray.begin() + seek, audioArray.begin() + seek + segmentSize);
            auto window = audioProcessor_->padOrTrim(slice, 0, windowSamples);
            if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
            const std::any& windowValue = *window;
            windowPreprocess(windowValue, seek, segmentSize);
            timings_.audioProcessing += now() - audioStart;
            timings_.totalAudioProcessingRuns += 1;

            checkCancellation(stop);
            auto stageStart = now();
            auto mel = featureExtractor_->logMelSpectrogram(windowValue, stop);
            if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
            timings_.logmels += now() - stageStart;
            timings_.totalLogmelRuns += 1;

            checkCancellation(stop);
            stageStart = now();
            auto encoderOutput = audioEncoder_->encodeFeatures(*mel, stop);
            if (!encoderOutput) throw WhisperError::transcriptionFailed("Encoder output is nil");
            timings_.encoding += now() - stageStart;
            timings_.totalEncodingRuns += 1;
            Logging::info("Decoding " + format("%.2f", timeOffset) + "s - " + format("%.2f", timeOffsetEnd) + "s");

            // Reports name the window being decoded; the wrapper holds the task weakly.
            windowId_ = int64_t(timings_.totalDecodingWindows);
            TranscriptionCallback wrapper;
            if (callback) {
                std::weak_ptr<TranscribeTask> weakTask = weak_from_this();
                wrapper = [weakTask, callback](const TranscriptionProgress& report) -> std::optional<bool> {
                    auto task = weakTask.lock();
                    if (!task) return std::nullopt;
                    TranscriptionProgress copy = report;
                    copy.windowId = task->windowId_.load();
                    return callback(copy);
                };
            }

            checkCancellation(stop);
            const auto decodingResult = decodeWithFallback(*textDecoder_, tokenizer, *encoderOutput, options, wrapper, fallback,
                                                           timings_, decodeOptions, stop);

            const double windowingStart = now();
            const int64_t previousSeek = seek;
            auto found = segmentSeeker_->findSeekPointAndSegments(decodingResult, options, int64_t(allSegments.size()),
                                                                  previousSeek, segmentSize, 16000,
                                                                  specialTokens.timeTokenBegin,
                                                                  specialTokens.specialTokenBegin, tokenizer);
            // Every window moves forward, so a seek that stays in place cannot decode the same window again.
            seek = found.seek > previousSeek ? found.seek : previousSeek + segmentSize;
            auto segments = std::move(found.segments);

            if (options.wordTimestamps && decodingResult.cache && decodingResult.cache->alignmentWeights) {
                const double wordStart = now();
                TranscriptionTimings timingsCopy = timings_;
                auto timed = segmentSeeker_->addWordTimestamps(
                    segments.value_or(std::vector<TranscriptionSegment>{}), *decodingResult.cache->alignmentWeights,
                    tokenizer, previousSeek, segmentSize, Constants::defaultPrependPunctuations,
                    Constants::defaultAppendPunctuations, float(double(previousSeek) / sampleRate), options, timingsCopy);
                timings_.decodingWordTimestamps += now() - wordStart;
                timings_.totalTimestampAlignmentRuns += 1;
                if (timed) {
                    std::vector<TranscriptionSegment> kept;
                    for (auto& segment : *timed) {
                        if (segment.end > segment.start) kept.push_back(std::move(segment));
                    }
                    if (!kept.empty()) seek = std::max(seek, int64_t(kept.back().end * 16000.0f));
                    segments = std::move(kept);
                    if (options.verbose) {
                        Logging::debug("Word timestamps:");
                        for (const auto& segment : *segments) {
                            for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                                Logging::debug("[" + threeDigits(word.start) + " -> " + threeDigits(word.end) +
                                               "] prob: " + quarnel::logText(word.probability) + ", word: " + word.word);
                            }
                        }
                    }
                } else {
                    segments.reset();
                }
            }

            if (options.maxWindowSeek) seek = std::min(seek, previousSeek + *options.maxWindowSeek);

            if (segments) {
                auto windowSegments = windowPostProcess(previousSeek, segmentSize, std::move(*segments));
                if (options.verbose) {
                    Logging::debug("Segments for window:");
                    for (const auto& segment : windowSegments) {
                        Logging::debug("[" + format("%.2f", segment.start) + " --> " + format("%.2f", segment.end) + "] " +
                                       segment.text);
                    }
                }
                if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(windowSegments);
                for (const auto& segment : windowSegments) {
                    allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
                }
                allSegments.insert(allSegments.end(), windowSegments.begin(), windowSegments.end());
                timings_.decodingWindowing += now() - windowingStart;
                timings_.totalDecodingWindows += 1;
            }

            fallback.decoderInputs->reset(prefilledCacheSize, maxTokenContext);
            if (segments) {
                progress_->setCompletedUnitCount(completedBeforeClip + (std::min(seek, clipEnd) - clipStart));
            }
        }
    }

    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    timings_.decodingLoop = now() - loopStart;
    timings_.fullPipeline = now() - timings_.pipelineStart;
    return finalizeTranscriptionResult(allTokens, allSegments, fallback.detectedLanguage, timings_);
}

std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(const std::vector<int64_t>& tokens,
                                                                                 const std::vector<TranscriptionSegment>& segments,
                                                                                 const std::optional<std::string>& language,
                                                                                 const TranscriptionTimings& timings) {
    std::vector<int64_t> textTokens;
    const auto specialTokenBegin = tokenizer_->specialTokens().specialTokenBegin;
    for (auto token : tokens) {
        if (token < specialTokenBegin) textTokens.push_back(token);
    }
    const auto text = trimSpacesAndTabs(tokenizer_->decode(textTokens));
    return std::make_shared<TranscriptionResult>(text, segments, language.value_or("en"), timings, std::nullopt);
}

} // namespace ondrel
