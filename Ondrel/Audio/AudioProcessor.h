#pragma once
// The audio front end's built-in implementation. Its static operations come by concern from
// AudioFileLoader (files), AudioBufferConversion (buffers), AudioEnergyMeasures (energy and
// voice tests) and AudioDeviceListing (input devices), offered here under AudioProcessor's name;
// its own state is the live capture (AudioProcessor+Live.cpp) with its sample history and block
// energies.
#include "Ondrel/Audio/AudioBufferConversion.h"
#include "Ondrel/Audio/AudioDevices.h"
#include "Ondrel/Audio/AudioEnergy.h"
#include "Ondrel/Audio/AudioFileLoader.h"
#include "Ondrel/Audio/AudioProcessing.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::audio {
class AudioBackend;
}

namespace ondrel {

class AudioEngine;

// Thread contract:
// - Captured blocks arrive on the sound server's audio thread. It takes only the hand-off lock,
//   which every holder keeps for a few steps (queue a block, swap the queue out, read or reset
//   the newest energies and the sample count). It never waits for a reader copying the history.
// - Readers and writers of the history (audioSamples, audioEnergy, relativeEnergy, purge, the
//   setters) take the history lock, move the queued blocks in under the hand-off lock, and
//   copy under the history lock alone. Every block is appended whole and in order.
// - Start, stop, pause and resume take the control lock; they may come from any thread except
//   the audio thread (the buffer callback must not call them).
// - The buffer callback runs on the audio thread, after the block is in the history; a callback
//   replaced meanwhile may still be finishing its last block.
class AudioProcessor : public AudioProcessing,
                       public AudioFileLoader,
                       public AudioBufferConversion,
                       public AudioEnergyMeasures,
                       public AudioDeviceListing {
public:
    using ChannelMode = AudioInputConfig::ChannelMode;
    // From a file and from a buffer.
    using AudioFileLoader::resampleAudio;
    using AudioBufferConversion::resampleAudio;

    // Captures through the process-wide sound server.
    AudioProcessor();
    // Captures through this backend (which outlives the processor).
    explicit AudioProcessor(platform::audio::AudioBackend& backend);
    // Tears a running capture down first.
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    std::vector<float> audioSamples() const override;
    void setAudioSamples(std::vector<float> samples);
    std::vector<AudioEnergy> audioEnergy() const;
    void setAudioEnergy(std::vector<AudioEnergy> energy);
    int relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(int window) override;
    // The rel column of audioEnergy.
    std::vector<float> relativeEnergy() const override;
    // Keeps the newest keepingLast samples; nothing changes when there are no more than that.
    void purgeAudioSamples(int64_t keepingLast) override;
    std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                      int64_t toLength) override;

    // The live capture.
    // A fresh capture: empties the histories, then builds and starts an engine. Throws the
    // engine's errors (WhisperError::audioProcessingFailed, platform::audio::AudioError).
    void startRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt, BufferCallback callback = {}) override;
    // A fresh capture whose blocks go to a new stream; a failed start ends the stream with its
    // error. Ending the stream (either side) clears the callback and tears the engine down.
    StreamAndContinuation startStreamingRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt) override;
    void pauseRecording() override;
    // Same device (both absent or equal to the last start's): starts the paused engine again (an
    // idle processor stays idle); another device: a new engine. The histories carry on; a given
    // callback replaces the current one.
    void resumeRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt, BufferCallback callback = {}) override;
    // Tears the engine down; the callback and the histories stay.
    void stopRecording() override;

    // The running or paused engine; null when idle.
    std::shared_ptr<AudioEngine> audioEngine() const;
    BufferCallback audioBufferCallback() const;
    void setAudioBufferCallback(BufferCallback callback);
    // The block size asked of the engine's tap, in frames of the input's format (1600).
    int minBufferLength() const { return minBufferLength_.load(std::memory_order_relaxed); }
    void setMinBufferLength(int frames) { minBufferLength_.store(frames, std::memory_order_relaxed); }
    bool isInputSuppressed() const { return isInputSuppressed_.load(std::memory_order_relaxed); }
    void setInputSuppressed(bool suppressed) { isInputSuppressed_.store(suppressed, std::memory_order_relaxed); }
    // Zeroes the block while input is suppressed.
    void suppressInputIfNeeded(std::vector<float>& samples) const;
    // Takes one converted block: appends it and its energy record, calls the buffer callback.
    void processBuffer(const std::vector<float>& samples);

    // A new started engine with the tap installed. Throws as startRecordingLive.
    std::shared_ptr<AudioEngine> setupEngine(std::optional<uint32_t> inputDeviceID);
    // Points the engine at the device; a failure is logged and the engine keeps its input.
    static void assignAudioInput(AudioEngine* engine, uint32_t inputDeviceID);
    // Nothing to set up here.
    static void setupAudioSessionForDevice() {}
    // Whether this program may record: false only when the server refuses it (logged as
    // "Microphone access denied"). Briefly opens a record stream on the default input.
    static bool requestRecordPermission();
    static bool requestRecordPermission(platform::audio::AudioBackend& backend);

private:
    struct Block {
        std::vector<float> samples;
        AudioEnergy energy;
    };
    struct Alive;

    // Under historyMutex_: moves the queued blocks into the history.
    void drainInbox() const;
    // Under controlMutex_.
    void teardownLocked();
    platform::audio::AudioBackend& backend();

    // History; behind historyMutex_ (taken before inboxMutex_ when both are held).
    mutable std::mutex historyMutex_;
    mutable std::vector<float> audioSamples_;
    mutable std::vector<AudioEnergy> audioEnergy_;

    // Audio-thread hand-off; behind inboxMutex_.
    mutable std::mutex inboxMutex_;
    mutable std::vector<Block> inbox_;
    std::vector<float> recentAvg_; // avg of the newest (at most 20) energy records
    int64_t sampleCount_ = 0;      // samples in the history and the inbox
    std::shared_ptr<const BufferCallback> audioBufferCallback_;

    std::atomic<int> relativeEnergyWindow_{20};
    std::atomic<int> minBufferLength_{1600};
    std::atomic<bool> isInputSuppressed_{false};

    // Engine; behind controlMutex_.
    mutable std::mutex controlMutex_;
    std::shared_ptr<AudioEngine> audioEngine_;
    std::optional<uint32_t> lastInputDevice_;
    platform::audio::AudioBackend* backend_ = nullptr;
    // Lets a stream's termination handler reach the processor only while it exists.
    std::shared_ptr<Alive> alive_;
};

} // namespace ondrel
