/*
 * Transcribes audio samples by moving a window through each requested clip and gathering the
 * segments found. For each window the samples are cut and padded, turned into a mel spectrogram,
 * encoded and decoded; the segment seeker then splits the tokens into segments and proposes where
 * the next window starts. run prepares the decoder once, before the first clip, and each window
 * ends by resetting the decoder inputs to that prepared state. A Run object carries segments,
 * tokens and fallback state between windows, while timings_ and progress_ are updated along the
 * way. A stage that yields no output ends the run with a WhisperError.
 */
#include "Ondrel/Pipeline/TranscribeTask.h"

#include "Ondrel/Audio/AudioEncoder.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Audio/FeatureExtractor.h"
#include "Ondrel/Core/Progress.h"
#include "Ondrel/Core/TextUtilities.h"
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
#include <sstream>

namespace ondrel {

using platform::dispatch::checkCancellation;
using quarnel::Logging;

namespace {

double now() { return platform::foundation::absoluteTimeNow(); }

float secondsAt(int64_t sample) { return float(sample) / float(Constants::sampleRate); }

// Only spaces and tabs go; a line break stays and shields blanks before it, so "\t hi \n" becomes
// "hi \n". Text made up of blanks gives an empty string.
std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Three significant digits in the current locale.
std::string threeDigits(float value) {
    // The default notation drops trailing zeros and turns to exponents for large values: 12.345
    // gives "12.3" and 1234.5 gives "1.23e+03".
    std::ostringstream out;
    out.precision(3);
    out << value;
    return out.str();
}

// The model may place a timestamp in the silence that pads a short window; nothing it heard lies
// beyond `end` (seconds).
void clampToAudioEnd(std::vector<TranscriptionSegment>& segments, float end) {
    // Start and end get the same upper limit, so their order is kept. With `end` at 12, a segment
    // from 11.5 to 14 becomes 11.5 to 12, and one from 13 to 14 shrinks to zero length at 12 but
    // stays in the list.
    for (auto& segment : segments) {
        segment.start = std::min(segment.start, end);
        segment.end = std::min(segment.end, end);
        if (!segment.words) continue;
        for (auto& word : *segment.words) {
            word.start = std::min(word.start, end);
            word.end = std::min(word.end, end);
        }
    }
}

} // namespace

// What one run carries from window to window.
struct TranscribeTask::Run {
    // Held by reference, so the caller's samples must stay alive and unchanged until the run ends.
    const std::vector<float>& audio;
    DecodingOptions options;
    TranscriptionCallback callback;
    std::stop_token stop;
    std::shared_ptr<DecodingInputs> decoderInputs{};
    // Cache length once the decoder is prepared; the state each window is reset to.
    int64_t prefilledCacheSize = 0;
    // Passed to the decoding of each window; the language for the final result is read from it at
    // the end.
    TemperatureFallbackState fallback{};
    int64_t windowSamples = 0;
    // Audio left at a clip's end that is not worth a window of its own, in samples.
    int64_t margin = 0;
    // Its size is handed to the seeker for each window, so the segments found so far must be added
    // before the next window is decoded.
    std::vector<TranscriptionSegment> allSegments{};
    // Still includes special tokens; finalizeTranscriptionResult filters them out.
    std::vector<int64_t> allTokens{};

    // The count is in samples, the same unit as seek positions, clips, margin and progress.
    int64_t contentFrames() const { return int64_t(audio.size()); }
    // Clips are cut to the audio so that no window reads past the samples.
    int64_t inside(int64_t position) const { return std::clamp<int64_t>(position, 0, contentFrames()); }
};

// A null progress or audio processor is replaced by a default one. The other parts are stored as
// given, and run refuses to start without a tokenizer.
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

// Does nothing here. encodeWindow calls it with the padded window just before the mel stage, and
// its time counts as audio processing.
void TranscribeTask::windowPreprocess(const std::any&, int64_t, int64_t) {}

// Returns the segments as they came. Whatever it returns is what keepWindowSegments logs, reports
// and adds to the result.
std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(int64_t, int64_t,
                                                                    std::vector<TranscriptionSegment> originalSegments) {
    return originalSegments;
}

std::shared_ptr<TranscriptionResult> TranscribeTask::run(const std::vector<float>& audioArray,
                                                         const std::optional<DecodingOptions>& decodeOptions,
                                                         TranscriptionCallback callback, std::stop_token stop) {
    Logging::ScopedSignpost signpost("TranscribeAudio", Logging::TranscribeTask::signposter());
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable();

    // An earlier start is kept: with 100 already stored and the clock at 130, the full pipeline
    // time counts from 100.
    timings_.pipelineStart = std::min(timings_.pipelineStart, now());
    Logging::debug("Starting pipeline at:", platform::foundation::iso8601(std::chrono::system_clock::now()));

    Run run{audioArray, decodeOptions.value_or(DecodingOptions()), std::move(callback), stop};
    // Set from the log level, whatever value the caller's options had.
    run.options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    const double firstClip = run.options.clipTimestamps.empty() ? 0.0 : run.options.clipTimestamps.front();
    // Audio before the first clip is left out: 60 seconds of samples with a first clip at 10 give
    // 50.
    timings_.inputAudioSeconds = double(audioArray.size()) / Constants::sampleRate - firstClip;

    prepareDecoder(run);

    const auto seekClips = run.options.prepareSeekClips(run.contentFrames());
    if (run.options.verbose) {
        std::string clips = "[";
        for (std::size_t i = 0; i < seekClips.size(); ++i) {
            clips += (i ? ", (" : "(") + std::to_string(seekClips[i].start) + ", " + std::to_string(seekClips[i].end) + ")";
        }
        Logging::debug("Decoding seek clips:", clips + "]");
    }
    int64_t totalUnits = 0;
    // Units are samples after cutting clips to the audio: for 1000 samples, clips 0-400 and
    // 900-1500 give 400 + 100 = 500. A clip whose end lies before its start adds 0 instead of
    // lowering the total.
    for (const auto& clip : seekClips) totalUnits += std::max<int64_t>(run.inside(clip.end) - run.inside(clip.start), 0);
    progress_->setTotalUnitCount(totalUnits);
    const double loopStart = now();

    run.windowSamples = featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
    // Margins or seek limits that would keep a window from moving forward are refused up front.
    run.margin = int64_t(float(run.options.windowClipTime) * float(Constants::sampleRate));
    // transcribeClip relies on these limits. With a negative margin its loop would go on at the
    // clip's end with a window of 0 samples, and a maxWindowSeek of 0 would pull each seek back to
    // where it began.
    if (run.margin < 0 || run.windowSamples <= 0 || (run.options.maxWindowSeek && *run.options.maxWindowSeek <= 0)) {
        throw WhisperError::transcriptionFailed("Invalid decoding options: windowClipTime must not be negative and maxWindowSeek must be positive");
    }

    for (const auto& clip : seekClips) transcribeClip(run, run.inside(clip.start), run.inside(clip.end));

    // Margins left at clip ends and windows without segments may not have been counted, so the
    // progress is brought to its total here.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    timings_.decodingLoop = now() - loopStart;
    timings_.fullPipeline = now() - timings_.pipelineStart;
    return finalizeTranscriptionResult(run.allTokens, run.allSegments, run.fallback.detectedLanguage, timings_);
}

// Builds the decoder inputs from the start-of-transcript token and, if the options ask for it,
// runs the prefill prompt through them. It must run before the first clip, since decoding and
// resetting both use what it stores in `run`.
void TranscribeTask::prepareDecoder(Run& run) {
    const double initStart = now();
    run.decoderInputs = textDecoder_->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
    timings_.decodingInit = now() - initStart;
    Logging::debug("Decoder init time:", timings_.decodingInit);

    const double prefillStart = now();
    if (run.options.usePrefillPrompt) {
        checkCancellation(run.stop);
        textDecoder_->prefillDecoderInputs(*run.decoderInputs, run.options, run.stop);
    }
    // Read after the optional prefill so that a reset keeps the prompt's cache entries; without
    // prefill it is the length of the fresh inputs.
    run.prefilledCacheSize = int64_t(run.decoderInputs->cacheLength().value(0));
    timings_.prefill = now() - prefillStart;
    Logging::debug("Prefill time:", timings_.prefill);
    Logging::debug("Prefill prompt:", promptText(*tokenizer_, run.decoderInputs->initialPrompt()));

    // A plain pointer; run.decoderInputs owns the object and keeps it alive for all windows.
    run.fallback.decoderInputs = run.decoderInputs.get();
    run.fallback.prefilledCacheSize = run.prefilledCacheSize;
}

// Decodes one clip window by window. Both bounds are samples already cut to the audio, and an
// empty or reversed clip runs no window because the margin is not negative.
void TranscribeTask::transcribeClip(Run& run, int64_t clipStart, int64_t clipEnd) {
    const SpecialTokens& specialTokens = tokenizer_->specialTokens();
    const int64_t completedBeforeClip = progress_->completedUnitCount();
    int64_t seek = clipStart;
    // For a clip 0-1000 with windows of 400 and a margin of 100, windows that advance in full
    // start at 0, 400 and 800. The last has 200 samples; at 950 the loop would already have
    // stopped, as 950 is not below 900.
    while (seek < clipEnd - run.margin) {
        // The shortest of the audio left, a full window and the clip left, so a window never reads
        // past its clip.
        const int64_t segmentSize = std::min({run.contentFrames() - seek, run.windowSamples, clipEnd - seek});
        // Times count from the start of the audio, not of the clip.
        const float timeOffset = secondsAt(seek);
        const float timeOffsetEnd = secondsAt(seek + segmentSize);
        Logging::debug("Decoding Seek:", std::to_string(seek) + " (" + fixedDecimals(timeOffset) + "s)");
        Logging::debug("Decoding Window Size:", std::to_string(segmentSize) + " (" + fixedDecimals(timeOffsetEnd - timeOffset) + "s)");

        const AudioEncoderOutputType encoderOutput = encodeWindow(run, seek, segmentSize);
        Logging::info("Decoding " + fixedDecimals(timeOffset) + "s - " + fixedDecimals(timeOffsetEnd) + "s");

        checkCancellation(run.stop);
        // windowReports is called anew for each window because it also stores the number that
        // progress reports will carry.
        const auto decodingResult = decodeWithFallback(*textDecoder_, *tokenizer_, encoderOutput, run.options, windowReports(run.callback),
                                                       run.fallback, timings_, run.stop);

        const double windowingStart = now();
        const int64_t previousSeek = seek;
        auto found = segmentSeeker_->findSeekPointAndSegments(decodingResult, run.options, int64_t(run.allSegments.size()), previousSeek,
                                                              segmentSize, Constants::sampleRate, specialTokens.timeTokenBegin,
                                                              specialTokens.specialTokenBegin, *tokenizer_);
        // Every window moves forward, so a seek that stays in place cannot decode the same window again.
        seek = found.seek > previousSeek ? found.seek : previousSeek + segmentSize;
        auto segments = std::move(found.segments);

        // Word timing needs the alignment weights from the decoder's cache; without them the
        // seeker's segments stay as they are.
        if (run.options.wordTimestamps && decodingResult.cache && decodingResult.cache->alignmentWeights) {
            // Runs even when the seeker found no segments, then with an empty list. Its result
            // replaces the segments, so an empty optional from it means that nothing is kept for
            // this window.
            segments = timeWords(run, segments.value_or(std::vector<TranscriptionSegment>{}), *decodingResult.cache->alignmentWeights,
                                 previousSeek, segmentSize);
            // Can only move the seek forward, to the end of the last timed segment. Segment ends
            // are seconds from the start of the audio, hence the plain multiplication.
            if (segments && !segments->empty()) seek = std::max(seek, int64_t(segments->back().end * float(Constants::sampleRate)));
        }

        // Applied last so that it limits word timing too: from 1000, with a limit of 300, a seek
        // of 1400 becomes 1300. The limit is positive, so the window still moves forward.
        if (run.options.maxWindowSeek) seek = std::min(seek, previousSeek + *run.options.maxWindowSeek);

        const bool hasSegments = segments.has_value();
        if (hasSegments) {
            // Done before the segments are kept, so windowPostProcess and the discovery callback
            // get the limited times too.
            clampToAudioEnd(*segments, timeOffsetEnd);
            keepWindowSegments(run, previousSeek, segmentSize, std::move(*segments));
            timings_.decodingWindowing += now() - windowingStart;
            timings_.totalDecodingWindows += 1;
        }

        // Also needed after a window without segments: the next window must start from the
        // prepared cache, not from what this one decoded.
        run.fallback.decoderInputs->reset(run.prefilledCacheSize, run.options.sampleLength);
        // The seek may run past the clip, so progress stops at its end: for clip 0-1000 a seek of
        // 1200 counts as 1000. Units of earlier clips are the base.
        if (hasSegments) progress_->setCompletedUnitCount(completedBeforeClip + (std::min(seek, clipEnd) - clipStart));
    }
}

// Takes one window from samples to encoder output. Each stage adds its time and run count only
// once it has succeeded, and cancellation is checked before the two model stages.
AudioEncoderOutputType TranscribeTask::encodeWindow(Run& run, int64_t seek, int64_t segmentSize) {
    const int64_t windowSamples = run.windowSamples;
    auto audioStart = now();
    // Needs seek + segmentSize to stay within the audio, which transcribeClip ensures through the
    // cut clip bounds and its choice of segmentSize.
    const std::vector<float> slice(run.audio.begin() + seek, run.audio.begin() + seek + segmentSize);
    // A short window at a clip's end is filled up to the full window length here, which is why
    // segment times are later limited to the real audio end.
    auto window = audioProcessor_->padOrTrim(slice, 0, windowSamples);
    if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
    const std::any& windowValue = *window;
    windowPreprocess(windowValue, seek, segmentSize);
    timings_.audioProcessing += now() - audioStart;
    timings_.totalAudioProcessingRuns += 1;

    checkCancellation(run.stop);
    auto stageStart = now();
    auto mel = featureExtractor_->logMelSpectrogram(windowValue, run.stop);
    if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
    timings_.logmels += now() - stageStart;
    timings_.totalLogmelRuns += 1;

    checkCancellation(run.stop);
    stageStart = now();
    auto encoderOutput = audioEncoder_->encodeFeatures(*mel, run.stop);
    if (!encoderOutput) throw WhisperError::transcriptionFailed("Encoder output is nil");
    timings_.encoding += now() - stageStart;
    timings_.totalEncodingRuns += 1;
    return std::move(*encoderOutput);
}

// The number is the count of windows that have yielded segments so far, so it starts from whatever
// count the given timings hold. It is stored even when there is no callback.
TranscribeTask::TranscriptionCallback TranscribeTask::windowReports(const TranscriptionCallback& callback) {
    // Reports name the window being decoded; the wrapper holds the task weakly.
    windowId_ = int64_t(timings_.totalDecodingWindows);
    if (!callback) return {};
    std::weak_ptr<TranscribeTask> weakTask = weak_from_this();
    return [weakTask, callback](const TranscriptionProgress& report) -> std::optional<bool> {
        auto task = weakTask.lock();
        // A report that arrives after the task is gone is dropped without calling the user's
        // callback.
        if (!task) return std::nullopt;
        // The report is const, so the window number goes into a copy; its other fields pass
        // through as the decoder set them.
        TranscriptionProgress copy = report;
        copy.windowId = task->windowId_.load();
        return callback(copy);
    };
}

// Gives the segments word times and drops those left without length. An empty optional means the
// seeker returned nothing, while an empty list means that no segment passed the filter;
// transcribeClip still counts the latter as a window with segments.
std::optional<std::vector<TranscriptionSegment>> TranscribeTask::timeWords(const Run& run, const std::vector<TranscriptionSegment>& segments,
                                                                           const platform::ml::MLMultiArray& alignmentWeights, int64_t seek,
                                                                           int64_t segmentSize) {
    const double wordStart = now();
    // The seeker gets a copy, so the only timing changes kept from this step are the two made
    // below.
    TranscriptionTimings timingsCopy = timings_;
    auto timed = segmentSeeker_->addWordTimestamps(segments, alignmentWeights, *tokenizer_, seek, segmentSize,
                                                   Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations,
                                                   float(double(seek) / Constants::sampleRate), run.options, timingsCopy);
    timings_.decodingWordTimestamps += now() - wordStart;
    timings_.totalTimestampAlignmentRuns += 1;
    if (!timed) return std::nullopt;

    std::vector<TranscriptionSegment> kept;
    for (auto& segment : *timed) {
        // A segment from 3.0 to 3.0 is dropped. This happens before transcribeClip reads the last
        // segment's end to move the seek.
        if (segment.end > segment.start) kept.push_back(std::move(segment));
    }
    if (run.options.verbose) {
        Logging::debug("Word timestamps:");
        for (const auto& segment : kept) {
            for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                std::string line = "[";
                line += threeDigits(word.start);
                line += " -> ";
                line += threeDigits(word.end);
                line += "] prob: ";
                line += quarnel::logText(word.probability);
                line += ", word: ";
                line += word.word;
                Logging::debug(line);
            }
        }
    }
    return kept;
}

// Takes the segments of one window into the run. The order matters: the hook may change them
// first, then the discovery callback sees them, and only then do they join the totals.
void TranscribeTask::keepWindowSegments(Run& run, int64_t seek, int64_t segmentSize, std::vector<TranscriptionSegment> segments) {
    auto windowSegments = windowPostProcess(seek, segmentSize, std::move(segments));
    if (run.options.verbose) {
        Logging::debug("Segments for window:");
        for (const auto& segment : windowSegments) {
            std::string line = "[";
            line += fixedDecimals(segment.start);
            line += " --> ";
            line += fixedDecimals(segment.end);
            line += "] ";
            line += segment.text;
            Logging::debug(line);
        }
    }
    if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(windowSegments);
    for (const auto& segment : windowSegments) {
        // Tokens are added in segment order because the final text is decoded from this one long
        // list.
        run.allTokens.insert(run.allTokens.end(), segment.tokens.begin(), segment.tokens.end());
    }
    run.allSegments.insert(run.allSegments.end(), windowSegments.begin(), windowSegments.end());
}

// Decodes the full text from the tokens of all windows in one go instead of joining the segment
// texts. The segments themselves are passed on unchanged.
std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(const std::vector<int64_t>& tokens,
                                                                                 const std::vector<TranscriptionSegment>& segments,
                                                                                 const std::optional<std::string>& language,
                                                                                 const TranscriptionTimings& timings) {
    std::vector<int64_t> textTokens;
    const auto specialTokenBegin = tokenizer_->specialTokens().specialTokenBegin;
    for (auto token : tokens) {
        // Drops every id from specialTokenBegin upward, so with a begin of 500 token 499 stays and
        // 500 goes.
        if (token < specialTokenBegin) textTokens.push_back(token);
    }
    const auto text = trimSpacesAndTabs(tokenizer_->decode(textTokens));
    // "en" stands in when no language was detected.
    return std::make_shared<TranscriptionResult>(text, segments, language.value_or("en"), timings, std::nullopt);
}

} // namespace ondrel
