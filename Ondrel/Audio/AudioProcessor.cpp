/*
 * Holds the history of a live capture and passes blocks from the audio thread to its readers.
 * processBuffer measures a block, queues it with its energy record and then calls the buffer
 * callback. The queue reaches the history only when a reader or setter calls drainInbox, so the
 * copying is done on that caller's thread. The newest averages and the sample count are kept
 * beside the queue, which lets processBuffer work without the history lock.
 */
#include "Ondrel/Audio/AudioProcessor.h"

#include "Platform/Foundation/Json.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <limits>

namespace ondrel {

namespace {
// Fixed here; setRelativeEnergyWindow does not change how many records the reference looks back
// on.
constexpr size_t referenceRecords = 20;

// The avg of the newest records, at most referenceRecords of them.
std::vector<float> recentAverages(const std::vector<AudioEnergy>& energy) {
    // With 25 records this starts at index 5 and takes 5 to 24; with 20 or fewer it takes them
    // all.
    const size_t first = energy.size() > referenceRecords ? energy.size() - referenceRecords : 0;
    std::vector<float> out;
    for (size_t i = first; i < energy.size(); ++i) out.push_back(energy[i].avg);
    return out;
}
} // namespace

void AudioProcessor::drainInbox() const {
    std::vector<Block> blocks;
    {
        std::lock_guard lock(inboxMutex_);
        // The swap keeps the hand-off lock short: the copying below runs without it. Order holds
        // because the caller's history lock keeps a second drain out. sampleCount_ stays as it is,
        // since it already includes queued blocks.
        blocks.swap(inbox_);
    }
    for (auto& block : blocks) {
        audioSamples_.insert(audioSamples_.end(), block.samples.begin(), block.samples.end());
        audioEnergy_.push_back(block.energy);
    }
}

std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard lock(historyMutex_);
    drainInbox();
    return audioSamples_;
}

void AudioProcessor::setAudioSamples(std::vector<float> samples) {
    std::lock_guard lock(historyMutex_);
    // Drained first so that samples queued so far are replaced with the rest instead of being
    // appended after the new ones. Their energy records stay.
    drainInbox();
    audioSamples_ = std::move(samples);
    std::lock_guard inbox(inboxMutex_);
    sampleCount_ = static_cast<int64_t>(audioSamples_.size());
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(historyMutex_);
    drainInbox();
    return audioEnergy_;
}

void AudioProcessor::setAudioEnergy(std::vector<AudioEnergy> energy) {
    std::lock_guard lock(historyMutex_);
    drainInbox();
    audioEnergy_ = std::move(energy);
    // Worked out before the hand-off lock is taken, so the audio thread waits only for the move.
    auto recent = recentAverages(audioEnergy_);
    std::lock_guard inbox(inboxMutex_);
    recentAvg_ = std::move(recent);
}

int AudioProcessor::relativeEnergyWindow() const { return relativeEnergyWindow_.load(std::memory_order_relaxed); }

void AudioProcessor::setRelativeEnergyWindow(int window) { relativeEnergyWindow_.store(window, std::memory_order_relaxed); }

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(historyMutex_);
    drainInbox();
    std::vector<float> rel;
    rel.reserve(audioEnergy_.size());
    for (const auto& e : audioEnergy_) rel.push_back(e.rel);
    return rel;
}

void AudioProcessor::purgeAudioSamples(int64_t keepingLast) {
    std::lock_guard lock(historyMutex_);
    drainInbox();
    const auto count = static_cast<int64_t>(audioSamples_.size());
    if (keepingLast < 0 || keepingLast >= count) return;
    // With 48000 samples and keepingLast 16000, the oldest 32000 go and the count drops by as
    // much. Keeping 0 empties the samples; the energy records are not trimmed.
    audioSamples_.erase(audioSamples_.begin(), audioSamples_.begin() + (count - keepingLast));
    // Blocks queued since the drain stay counted.
    std::lock_guard inbox(inboxMutex_);
    sampleCount_ -= count - keepingLast;
}

std::optional<AudioProcessorOutputType> AudioProcessor::padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                                  int64_t toLength) {
    auto window = padOrTrimAudio(fromArray, startAt, toLength, false);
    if (!window) return std::nullopt;
    return AudioProcessorOutputType(std::move(*window));
}

void AudioProcessor::suppressInputIfNeeded(std::vector<float>& samples) const {
    if (isInputSuppressed()) std::fill(samples.begin(), samples.end(), 0.0f);
}

void AudioProcessor::processBuffer(const std::vector<float>& samples) {
    float reference = std::numeric_limits<float>::infinity();
    {
        std::lock_guard lock(inboxMutex_);
        // The quietest of the recent blocks is the reference: averages 0.02, 0.01 and 0.05 give
        // 0.01. The block being processed is not among them yet.
        for (float avg : recentAvg_) reference = std::min(reference, avg);
    }
    // An infinite reference (no records yet) makes the quotient NaN, which counts as 0.
    AudioEnergy energy = calculateEnergy(samples);
    energy.rel = calculateRelativeEnergy(samples, reference);

    std::shared_ptr<const BufferCallback> callback;
    int64_t total = 0;
    // The samples are copied before the lock is taken, so queuing under it is only a move.
    Block block{samples, energy};
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(block));
        recentAvg_.push_back(energy.avg);
        // Drops the oldest average, keeping the same span that recentAverages rebuilds in
        // setAudioEnergy.
        if (recentAvg_.size() > referenceRecords) recentAvg_.erase(recentAvg_.begin());
        sampleCount_ += static_cast<int64_t>(samples.size());
        total = sampleCount_;
        // Sharing ownership keeps this callback alive through the call below, even if
        // setAudioBufferCallback replaces it meanwhile.
        callback = audioBufferCallback_;
    }
    // Called with no lock held, so the callback may read audioSamples, which takes both locks and
    // already finds this block.
    if (callback && *callback) (*callback)(samples);

    // With the defaults this is 1600 * 20 = 32000, so blocks of 1600 samples log on every 20th.
    // The total has to land exactly on a multiple. Widening first avoids int overflow, and the
    // zero test guards the remainder.
    const int64_t period = int64_t(minBufferLength()) * relativeEnergyWindow();
    if (period != 0 && total % period == 0 && quarnel::Logging::shared().logLevel() <= quarnel::Logging::LogLevel::debug) {
        using platform::foundation::shortestText;
        quarnel::Logging::debug("Current audio size: " + std::to_string(total) + " samples, most recent buffer: " +
                                std::to_string(samples.size()) + " samples, most recent energy: (" + shortestText(energy.rel) +
                                ", " + shortestText(energy.avg) + ", " + shortestText(energy.max) + ", " +
                                shortestText(energy.min) + ")");
    }
}

AudioProcessing::BufferCallback AudioProcessor::audioBufferCallback() const {
    std::lock_guard lock(inboxMutex_);
    return audioBufferCallback_ ? *audioBufferCallback_ : BufferCallback{};
}

void AudioProcessor::setAudioBufferCallback(BufferCallback callback) {
    // An empty function is stored as null, and the allocation is done before the audio thread's
    // lock is taken.
    auto shared = callback ? std::make_shared<const BufferCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(inboxMutex_);
    audioBufferCallback_ = std::move(shared);
}

} // namespace ondrel
