/*
 * Runs a loop that repeatedly transcribes the whole capture and sorts the resulting segments into
 * confirmed and unconfirmed ones. startStreamTranscription() holds the lock between passes, and
 * transcribeCurrentBuffer() decides whether enough new audio has arrived, then either sleeps or
 * runs the task with the lock released. Meanwhile capture and decoder callbacks put work into the
 * mailbox, and a pool task applies it under the same lock. State updates go through change(),
 * which reports them to the callback.
 */
#include "Ondrel/Audio/AudioStreamTranscriber.h"

#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Core/Progress.h"
#include "Ondrel/Core/TextUtilities.h"
#include "Ondrel/Pipeline/TranscribeTask.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Text.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace ondrel {

using quarnel::Logging;

namespace {
const char* const waitingText = "Waiting for speech...";

// Whether `run` appears in `segments` as a contiguous run.
bool containsRun(const std::vector<TranscriptionSegment>& segments, const std::vector<TranscriptionSegment>& run) {
    // An empty run counts as present, so there is nothing to append.
    if (run.empty()) return true;
    return std::search(segments.begin(), segments.end(), run.begin(), run.end()) != segments.end();
}
} // namespace

// Its lock is held only to queue or take one item.
struct AudioStreamTranscriber::Mailbox {
    std::mutex mutex;
    std::deque<Work> work;
    // True from the moment a pool task is posted until that task finds the queue empty. It keeps a
    // mailbox to one drainer at a time, which is what preserves the order of work.
    bool draining = false;
    std::weak_ptr<AudioStreamTranscriber> owner;
};

std::shared_ptr<AudioStreamTranscriber> AudioStreamTranscriber::create(
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor, DecodingOptions decodingOptions,
    int requiredSegmentsForConfirmation, float silenceThreshold, int compressionCheckWindow, bool useVAD,
    StateChangeCallback stateChangeCallback) {
    // The processor is copied here, not moved, because the transcriber below needs the same
    // instance: the task and the capture share it.
    auto task = std::make_shared<TranscribeTask>(TranscriptionTimings{}, std::make_shared<Progress>(), audioProcessor,
                                                 std::move(audioEncoder), std::move(featureExtractor), std::move(segmentSeeker),
                                                 std::move(textDecoder), std::move(tokenizer));
    std::shared_ptr<AudioStreamTranscriber> transcriber(new AudioStreamTranscriber(
        std::move(audioProcessor), std::move(task), std::move(decodingOptions), requiredSegmentsForConfirmation, silenceThreshold,
        compressionCheckWindow, useVAD, std::move(stateChangeCallback)));
    // A weak reference can only be taken once a shared_ptr owns the object, so the constructor
    // cannot do this. Until it is set, drained work would find no owner and be discarded.
    transcriber->mailbox_->owner = transcriber;
    return transcriber;
}

AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<AudioProcessing> audioProcessor,
                                               std::shared_ptr<TranscribeTask> transcribeTask, DecodingOptions decodingOptions,
                                               int requiredSegmentsForConfirmation, float silenceThreshold,
                                               int compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback)
    : stateChangeCallback_(std::move(stateChangeCallback)), requiredSegmentsForConfirmation_(requiredSegmentsForConfirmation),
      useVAD_(useVAD), silenceThreshold_(silenceThreshold), compressionCheckWindow_(compressionCheckWindow),
      transcribeTask_(std::move(transcribeTask)), audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)), permissionRequest_([] { return AudioProcessor::requestRecordPermission(); }),
      mailbox_(std::make_shared<Mailbox>()) {}

AudioStreamTranscriber::~AudioStreamTranscriber() = default;

void AudioStreamTranscriber::setPermissionRequest(std::function<bool()> request) {
    Lock lock(mutex_);
    permissionRequest_ = std::move(request);
}

// Needs mutex_ held. The old state is a full copy, confirmed segments included, so it is made only
// when a callback will see it. The mutex is recursive because the callback may re-enter the
// transcriber on this thread.
template <typename Change>
void AudioStreamTranscriber::change(Change&& apply) {
    if (!stateChangeCallback_) {
        apply(state_);
        return;
    }
    const State old = state_;
    apply(state_);
    stateChangeCallback_(old, state_);
}

// Posts a pool task only when none is draining; otherwise the running one picks the item up. For
// example, three blocks queued during one drain are applied by that same task, in order.
void AudioStreamTranscriber::enqueue(const std::shared_ptr<Mailbox>& mailbox, Work work) {
    {
        std::lock_guard lock(mailbox->mutex);
        mailbox->work.push_back(std::move(work));
        if (mailbox->draining) return;
        mailbox->draining = true;
    }
    platform::dispatch::WorkerPool::shared().post([mailbox] {
        while (true) {
            Work next;
            {
                std::lock_guard lock(mailbox->mutex);
                if (mailbox->work.empty()) {
                    // Cleared under the same lock as the emptiness test. Were the lock dropped in
                    // between, an item queued there would see draining still true, post no task,
                    // and stay stuck until a later one arrived.
                    mailbox->draining = false;
                    return;
                }
                next = std::move(mailbox->work.front());
                mailbox->work.pop_front();
            }
            // Locked anew for each item, so the transcriber is kept alive only while its work
            // runs. Once it is gone, the remaining items are taken out and dropped.
            if (auto self = mailbox->owner.lock()) next(*self);
        }
    });
}

void AudioStreamTranscriber::startStreamTranscription(std::stop_token stop) {
    Lock lock(mutex_);
    if (state_.isRecording) return;
    // Copied so that the request can run without the lock, even if setPermissionRequest() replaces
    // it meanwhile.
    const auto permission = permissionRequest_;
    lock.unlock();
    const bool granted = permission();
    lock.lock();
    if (!granted) {
        Logging::error("Microphone access was not granted.");
        return;
    }
    change([](State& s) { s.isRecording = true; });
    audioProcessor_->startRecordingLive(std::nullopt, [mailbox = mailbox_](const std::vector<float>&) {
        enqueue(mailbox, [](AudioStreamTranscriber& t) { t.onAudioBufferCallback(); });
    });
    Logging::info("Realtime transcription has started");
    // Read under the lock after each pass. stopStreamTranscription() can clear it while a pass or
    // sleep has the lock released.
    while (state_.isRecording) {
        try {
            transcribeCurrentBuffer(lock, stop);
        } catch (const std::exception& e) {
            Logging::error("Error: " + std::string(e.what()));
            break;
        }
    }
}

void AudioStreamTranscriber::stopStreamTranscription() {
    Lock lock(mutex_);
    change([](State& s) { s.isRecording = false; });
    audioProcessor_->stopRecording();
    Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::onAudioBufferCallback() {
    // Fetched before locking, so the lock covers only the state change.
    auto energy = audioProcessor_->relativeEnergy();
    Lock lock(mutex_);
    change([&](State& s) { s.bufferEnergy = std::move(energy); });
}

void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress) {
    Lock lock(mutex_);
    const int fallbacks = static_cast<int>(progress.timings.totalDecodingFallbacks);
    // Text that shrank means the decoder started over. With an unchanged fallback count the old
    // text is kept as unconfirmed: if "hello there" is followed by "so", "hello there" is pushed.
    // With a changed count the decoder is retrying, and the old text is discarded.
    if (platform::foundation::graphemeCount(progress.text) < platform::foundation::graphemeCount(state_.currentText)) {
        if (fallbacks == state_.currentFallbacks)
            change([](State& s) { s.unconfirmedText.push_back(s.currentText); });
        else
            Logging::info("Fallback occured: " + std::to_string(fallbacks));
    }
    change([&](State& s) { s.currentText = progress.text; });
    change([&](State& s) { s.currentFallbacks = fallbacks; });
}

void AudioStreamTranscriber::sleepBetweenPasses(Lock& lock, const std::stop_token& stop) {
    lock.unlock();
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock sleeping(m);
    // The predicate is constantly false, so only the timeout or a stop request ends the wait. The
    // local mutex exists just to satisfy the condition variable.
    wake.wait_for(sleeping, stop, std::chrono::milliseconds(100), [] { return false; });
    sleeping.unlock();
    lock.lock();
    // Checked after relocking, so the exception leaves with the lock held, as the calling loop
    // expects.
    platform::dispatch::checkCancellation(stop);
}

void AudioStreamTranscriber::transcribeCurrentBuffer(Lock& lock, std::stop_token stop) {
    const std::vector<float> samples = audioProcessor_->audioSamples();
    const int64_t newSamples = static_cast<int64_t>(samples.size()) - state_.lastBufferSize;
    const float seconds = static_cast<float>(newSamples) / 16000.0f;

    // Only audio beyond the last pass counts. 16000 new samples make 1.0 s and still wait; 24000
    // make 1.5 s and go on.
    if (seconds <= 1.0f) {
        if (state_.currentText.empty()) change([](State& s) { s.currentText = waitingText; });
        sleepBetweenPasses(lock, stop);
        return;
    }
    if (useVAD_) {
        const auto energy = audioProcessor_->relativeEnergy();
        if (!AudioProcessor::isVoiceDetected(energy, seconds, silenceThreshold_)) {
            Logging::debug("No voice detected, skipping transcribe");
            if (state_.currentText.empty()) change([](State& s) { s.currentText = waitingText; });
            sleepBetweenPasses(lock, stop);
            return;
        }
    }

    // Recorded before the pass, so audio captured while it runs counts as new for the next one.
    // Skipped rounds leave it alone, letting short stretches add up.
    change([&](State& s) { s.lastBufferSize = static_cast<int>(samples.size()); });
    const auto result = transcribeAudioSamples(lock, samples, stop);

    // Live progress text is superseded by the segments of the finished pass.
    change([](State& s) { s.currentText.clear(); });
    change([](State& s) { s.unconfirmedText.clear(); });

    const std::vector<TranscriptionSegment> segments = result->segments.get();
    const size_t required = static_cast<size_t>(std::max(0, requiredSegmentsForConfirmation_));
    // With 2 required and 5 segments, the first 3 are confirmed and the last 2 stay open. With 2
    // or fewer, none is confirmed. The strict comparison also guarantees that confirmed.back()
    // exists.
    if (segments.size() > required) {
        const auto split = segments.end() - static_cast<std::ptrdiff_t>(required);
        std::vector<TranscriptionSegment> confirmed(segments.begin(), split);
        std::vector<TranscriptionSegment> unconfirmed(split, segments.end());
        const float lastEnd = confirmed.back().end;
        // Confirmation only moves forward: a pass whose confirmed part ends no later than the
        // previous one adds nothing.
        if (lastEnd > state_.lastConfirmedSegmentEndSeconds) {
            change([&](State& s) { s.lastConfirmedSegmentEndSeconds = lastEnd; });
            if (!containsRun(state_.confirmedSegments, confirmed))
                change([&](State& s) { s.confirmedSegments.insert(s.confirmedSegments.end(), confirmed.begin(), confirmed.end()); });
        }
        change([&](State& s) { s.unconfirmedSegments = std::move(unconfirmed); });
    } else {
        change([&](State& s) { s.unconfirmedSegments = segments; });
    }
}

std::shared_ptr<TranscriptionResult> AudioStreamTranscriber::transcribeAudioSamples(Lock& lock, const std::vector<float>& samples,
                                                                                    std::stop_token stop) {
    DecodingOptions options = decodingOptions_;
    // The pass receives the whole capture but starts at the end of the confirmed text, so settled
    // segments are not decoded again.
    options.clipTimestamps = {state_.lastConfirmedSegmentEndSeconds};
    const int window = compressionCheckWindow_;
    // Captures copies and the mailbox, not the transcriber, because it runs while the lock is
    // released. The early-stop answer is computed directly, without waiting for the queued report.
    auto callback = [mailbox = mailbox_, options, window](const TranscriptionProgress& progress) -> std::optional<bool> {
        enqueue(mailbox, [progress](AudioStreamTranscriber& t) { t.onProgressCallback(progress); });
        return shouldStopEarly(progress, options, window);
    };
    lock.unlock();
    std::shared_ptr<TranscriptionResult> result;
    try {
        result = transcribeTask_->run(samples, options, callback, stop);
    } catch (...) {
        // Relocks on failure too, since the caller goes on to use the lock and the state.
        lock.lock();
        throw;
    }
    lock.lock();
    return result;
}

// Answers false when a check trips and nullopt otherwise. With a window of 60, 100 tokens have
// their last 60 tested for repetition, while exactly 60 tokens are not tested yet; a negative
// window turns that test off. The log-probability test needs both values: an average of -1.2 trips
// a threshold of -1.0.
std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress, const DecodingOptions& options,
                                                            int compressionCheckWindow) {
    const auto& tokens = progress.tokens;
    if (compressionCheckWindow >= 0 && tokens.size() > static_cast<size_t>(compressionCheckWindow)) {
        const std::vector<int64_t> checked(tokens.end() - compressionCheckWindow, tokens.end());
        const float ratio = TextUtilities::compressionRatio(checked);
        if (ratio > options.compressionRatioThreshold.value_or(0.0f)) return false;
    }
    if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) return false;
    return std::nullopt;
}

} // namespace ondrel
