#pragma once
// One transcription call over one array of 16 kHz mono samples: walks the audio in windows of at
// most one model window, runs the mel and encoder stages, decodes each window with temperature
// fallback, cuts segments and finds the next window, optionally times the words, and returns one
// result whose segment times are seconds from the first sample of the array. No segment or word
// time lies past the end of the audio its window held.
//
// Created for one call and run once on the caller's thread. The progress callback may be called
// from the decoder's threads; it only reads two counters of the task.
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/StageTypes.h"
#include "Ondrel/Core/TranscriptionResult.h"
#include "Ondrel/Core/TranscriptionTimings.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace ondrel {

class AudioProcessing;
class AudioEncoding;
class FeatureExtracting;
class SegmentSeeking;
class TextDecoding;
class WhisperTokenizer;
class Progress;

class TranscribeTask : public std::enable_shared_from_this<TranscribeTask> {
public:
    using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;
    using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

    // A null progress becomes a new one, a null audio processor a new AudioProcessor.
    TranscribeTask(const TranscriptionTimings& currentTimings, std::shared_ptr<Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer);
    virtual ~TranscribeTask();
    TranscribeTask(const TranscribeTask&) = delete;
    TranscribeTask& operator=(const TranscribeTask&) = delete;

    const std::shared_ptr<WhisperTokenizer>& tokenizer() const { return tokenizer_; }
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) { tokenizer_ = std::move(tokenizer); }
    const SegmentDiscoveryCallback& segmentDiscoveryCallback() const { return segmentDiscoveryCallback_; }
    void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) { segmentDiscoveryCallback_ = std::move(callback); }
    const TranscriptionTimings& timings() const { return timings_; }
    const std::shared_ptr<Progress>& progress() const { return progress_; }

    // Looks at each padded window before the mel stage; does nothing here.
    virtual void windowPreprocess(const std::any& window, int64_t seek, int64_t segmentSize);
    // Each window's segments before they are reported; returned unchanged here.
    virtual std::vector<TranscriptionSegment> windowPostProcess(int64_t seek, int64_t segmentSize,
                                                                std::vector<TranscriptionSegment> originalSegments);

    // Throws the stages' errors unchanged, WhisperError::transcriptionFailed when a window, its mel
    // features or its encoder output is missing, and platform::dispatch::CancellationError when
    // `stop` is requested (checked before every model run).
    virtual std::shared_ptr<TranscriptionResult> run(const std::vector<float>& audioArray,
                                                     const std::optional<DecodingOptions>& decodeOptions,
                                                     TranscriptionCallback callback = {}, std::stop_token stop = {});

    // Text of the tokens below the first special token, trimmed of spaces and tabs; language "en"
    // when absent; no seek time.
    virtual std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(const std::vector<int64_t>& tokens,
                                                                             const std::vector<TranscriptionSegment>& segments,
                                                                             const std::optional<std::string>& language,
                                                                             const TranscriptionTimings& timings);

private:
    // The steps of run.
    struct Run;
    // Fresh decoder inputs for the run, prefilled when the options ask for it.
    void prepareDecoder(Run& run);
    // Every window of the clip [clipStart, clipEnd) (sample indices inside the audio).
    void transcribeClip(Run& run, int64_t clipStart, int64_t clipEnd);
    // The encoder output of the window of `segmentSize` samples at `seek`.
    AudioEncoderOutputType encodeWindow(Run& run, int64_t seek, int64_t segmentSize);
    // The caller's callback with the current window's id in each report; empty without one.
    TranscriptionCallback windowReports(const TranscriptionCallback& callback);
    // The segments with timed words, those that end up without duration left out; absent when
    // the words could not be timed.
    std::optional<std::vector<TranscriptionSegment>> timeWords(const Run& run, const std::vector<TranscriptionSegment>& segments,
                                                               const platform::ml::MLMultiArray& alignmentWeights, int64_t seek,
                                                               int64_t segmentSize);
    // Reports a window's segments and adds them to the run's.
    void keepWindowSegments(Run& run, int64_t seek, int64_t segmentSize, std::vector<TranscriptionSegment> segments);

    TranscriptionTimings timings_;
    std::shared_ptr<Progress> progress_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
    // The window being decoded, for the progress reports (read from the decoder's threads).
    std::atomic<int64_t> windowId_{0};
};

} // namespace ondrel
