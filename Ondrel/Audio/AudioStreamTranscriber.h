#pragma once
// A live dictation loop of its own: records from the default input through an AudioProcessing
// and, while recording runs, transcribes everything captured so far from the end of the text it
// has settled. All but the newest requiredSegmentsForConfirmation segments of a pass are confirmed
// for good; the newest stay unconfirmed until the next pass replaces them. Every change of the
// state is reported to the callback with the state before and after it.
//
// Thread contract: the transcriber is an actor: one lock serialises its operations and its state,
// and is let go while a pass transcribes or the loop sleeps, so that stop, captured blocks and
// progress reports get their turn. startStreamTranscription() runs the loop on the caller's
// thread and returns when it ends. Captured blocks (on the capture's audio thread) and progress
// reports (on the decoder's threads) only queue work that a pool thread applies in order; they
// never wait for the lock. The state callback runs under the lock, inside each change; it may call
// stopStreamTranscription(). Create with create(): queued work holds the transcriber weakly.
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/TranscriptionResult.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace ondrel {

class AudioEncoding;
class AudioProcessing;
class FeatureExtracting;
class SegmentSeeking;
class TextDecoding;
class TranscribeTask;
class WhisperTokenizer;

class AudioStreamTranscriber {
public:
    struct State {
        bool isRecording = false;
        int currentFallbacks = 0;
        int lastBufferSize = 0;
        float lastConfirmedSegmentEndSeconds = 0;
        std::vector<float> bufferEnergy;
        std::string currentText;
        std::vector<TranscriptionSegment> confirmedSegments;
        std::vector<TranscriptionSegment> unconfirmedSegments;
        std::vector<std::string> unconfirmedText;
        friend bool operator==(const State&, const State&) = default;
    };
    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

    static std::shared_ptr<AudioStreamTranscriber> create(
        std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
        std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
        std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
        DecodingOptions decodingOptions, int requiredSegmentsForConfirmation, float silenceThreshold,
        int compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback = {});
    ~AudioStreamTranscriber();
    AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
    AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

    // Starts recording and runs passes until stopped or a pass fails; returns at once when
    // already recording, and normally when permission is refused. A failure to start recording
    // reaches the caller (recording then counts as started until stopStreamTranscription()).
    // A stop request on `stop` cancels the running pass or sleep, which ends the loop.
    void startStreamTranscription(std::stop_token stop = {});
    // Ends recording and, after its running pass, the loop.
    void stopStreamTranscription();

    // Asks whether this program may record; AudioProcessor::requestRecordPermission() unless
    // replaced (tests use a fake sound server).
    void setPermissionRequest(std::function<bool()> request);

private:
    AudioStreamTranscriber(std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<TranscribeTask> transcribeTask,
                           DecodingOptions decodingOptions, int requiredSegmentsForConfirmation, float silenceThreshold,
                           int compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback);

    using Lock = std::unique_lock<std::recursive_mutex>;

    void onAudioBufferCallback();
    void onProgressCallback(const TranscriptionProgress& progress);
    void transcribeCurrentBuffer(Lock& lock, std::stop_token stop);
    std::shared_ptr<TranscriptionResult> transcribeAudioSamples(Lock& lock, const std::vector<float>& samples, std::stop_token stop);
    static std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress, const DecodingOptions& options,
                                               int compressionCheckWindow);
    // Sleeps 100 ms without the lock; throws CancellationError on a stop request.
    void sleepBetweenPasses(Lock& lock, const std::stop_token& stop);
    // Applies one change to the state and reports it; under the lock.
    template <typename Change>
    void change(Change&& apply);
    // Work queued by the capture and the decoder, run in order on a pool thread. The callbacks
    // hold the mailbox, never the transcriber, so the audio thread never releases it.
    struct Mailbox;
    using Work = std::function<void(AudioStreamTranscriber&)>;
    // Runs the work on the actor after the work queued before it; never waits.
    static void enqueue(const std::shared_ptr<Mailbox>& mailbox, Work work);

    std::recursive_mutex mutex_;
    State state_;
    const StateChangeCallback stateChangeCallback_;
    const int requiredSegmentsForConfirmation_;
    const bool useVAD_;
    const float silenceThreshold_;
    const int compressionCheckWindow_;
    const std::shared_ptr<TranscribeTask> transcribeTask_;
    const std::shared_ptr<AudioProcessing> audioProcessor_;
    const DecodingOptions decodingOptions_;
    std::function<bool()> permissionRequest_;

    std::shared_ptr<Mailbox> mailbox_;
};

} // namespace ondrel
