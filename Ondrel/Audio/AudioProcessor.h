#pragma once
// The audio front end: audio files and PCM buffers to 16 kHz mono float samples, and the machine's
// audio input devices. File and buffer operations are static, keep no state and may run on any
// thread at the same time; an open file or a buffer belongs to one caller at a time.
#include "Ondrel/Audio/AudioInputConfig.h"
#include "Ondrel/Core/StageTypes.h"
#include "Ondrel/Audio/VoiceActivityDetector.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/Media/AudioFormat.h"

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::audio {
class AudioHardware;
}
namespace platform::media {
class AVAudioFile;
class AVAudioConverter;
} // namespace platform::media

namespace ondrel {

using AVAudioPCMBuffer = platform::media::AVAudioPCMBuffer;
using AVAudioPCMBufferPtr = std::shared_ptr<platform::media::AVAudioPCMBuffer>;

// One file's outcome of AudioProcessor::loadAudio(paths, mode): its samples or its error.
using AudioLoadResult = std::variant<std::vector<float>, WhisperError>;

// One block's energy: relative energy (0 ... 1), root mean square, largest and smallest magnitude.
struct AudioEnergy {
    float rel = 0;
    float avg = 0;
    float max = 0;
    float min = 0;
    friend bool operator==(const AudioEnergy&, const AudioEnergy&) = default;
};

// The audio front end's interface. The file operations are static members of AudioProcessor.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // A window of toLength samples from startAt, zero-padded at the end; nothing (logged) when
    // startAt lies outside the samples or toLength is below 1. saveSegment is not used.
    static std::optional<platform::ml::MLMultiArray> padOrTrimAudio(const std::vector<float>& fromArray, int64_t startAt = 0,
                                                                    int64_t toLength = 480000, bool saveSegment = false);

    virtual std::vector<float> audioSamples() const = 0;
    virtual void purgeAudioSamples(int64_t keepingLast) = 0;
    virtual std::vector<float> relativeEnergy() const = 0;
    virtual int relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(int window) = 0;
    virtual std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                              int64_t toLength) = 0;
};

// Thread contract: the instance state (samples, energies, window) sits behind one mutex, so the
// live capture may append from its audio thread while others read.
class AudioProcessor : public AudioProcessing {
public:
    using ChannelMode = AudioInputConfig::ChannelMode;

    AudioProcessor() = default;

    // ---- windows and energy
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

    static float calculateAverageEnergy(const std::vector<float>& signal);
    // rel is left 0: (avg, max, min) of the block.
    static AudioEnergy calculateEnergy(const std::vector<float>& signal);
    // (20·log10(rms) − refDb) ÷ (0 − refDb) clamped to 0 ... 1; reference 0.001 when absent, at least 1e-8.
    static float calculateRelativeEnergy(const std::vector<float>& signal, std::optional<float> reference = std::nullopt);
    // Frame i covers [i·frameLength, min(n, i·frameLength + frameLength + overlap)); voiced when its
    // RMS is strictly above the threshold.
    static std::vector<bool> calculateVoiceActivityInChunks(const std::vector<float>& signal, int64_t chunkCount,
                                                            int64_t frameLengthSamples, int64_t frameOverlapSamples,
                                                            float energyThreshold);
    // Whether any of the recent relative energies (one per 0.1 s), leaving out the newest ten when
    // there are more than twenty, lies above the threshold.
    static bool isVoiceDetected(const std::vector<float>& energy, float nextBufferInSeconds, float silenceThreshold);
    // The voiced ranges by the engine's default energy detector (16 kHz, 0.1 s frames, 0.02).
    static std::vector<VoiceActivityDetector::ActiveChunk> calculateNonSilentChunks(const std::vector<float>& signal);

    // ---- devices
    // The input devices present now, in the platform's order (PulseAudio sources that are not
    // monitors of an output).
    static std::vector<AudioDevice> getAudioDevices();
    static std::vector<AudioDevice> getAudioDevices(platform::audio::AudioHardware& hardware);

    // ---- files
    // The range [startTime, endTime) seconds of the file as a 16 kHz mono buffer. Throws WhisperError
    // loadAudioFailed: "Resource path does not exist <path>", the media layer's message when the
    // file cannot be opened or has no audio, "Failed to read audio file: ..." for damaged or
    // truncated audio.
    static AVAudioPCMBufferPtr loadAudio(const std::string& path, const ChannelMode& channelMode,
                                         std::optional<double> startTime = std::nullopt,
                                         std::optional<double> endTime = std::nullopt,
                                         std::optional<uint32_t> maxReadFrameSize = std::nullopt);
    // The same on a file already open; moves its read position.
    static AVAudioPCMBufferPtr loadAudio(platform::media::AVAudioFile& file, const ChannelMode& channelMode,
                                         std::optional<double> startTime = std::nullopt,
                                         std::optional<double> endTime = std::nullopt,
                                         std::optional<uint32_t> maxReadFrameSize = std::nullopt);
    // The range as floats, read in pieces of at most 600 seconds.
    static std::vector<float> loadAudioAsFloatArray(const std::string& path, const ChannelMode& channelMode,
                                                    std::optional<double> startTime = std::nullopt,
                                                    std::optional<double> endTime = std::nullopt);
    // Several whole files at the same time; one result per path, in the order of the paths.
    static std::vector<AudioLoadResult> loadAudio(const std::vector<std::string>& paths, const ChannelMode& channelMode);
    // The whole file (all channels summed), loaded on another thread.
    static std::future<AVAudioPCMBufferPtr> loadAudioAsync(const std::string& path);
    // Reads from the file's position in chunks of at most maxReadFrameSize frames, mixes each to
    // one channel and resamples it; null on any failure (logged).
    static AVAudioPCMBufferPtr resampleAudio(platform::media::AVAudioFile& file, double toSampleRate,
                                             uint32_t channelCount, const ChannelMode& channelMode,
                                             std::optional<uint32_t> frameCount, uint32_t maxReadFrameSize);

    // ---- buffers
    // One channel out of many; a buffer with fewer than two channels is returned itself. Null on failure.
    static AVAudioPCMBufferPtr convertToMono(const AVAudioPCMBufferPtr& buffer, const ChannelMode& mode);
    // Resamples with a new converter; null on failure (logged).
    static AVAudioPCMBufferPtr resampleAudio(const AVAudioPCMBufferPtr& buffer, double toSampleRate, uint32_t channelCount);
    // Runs the converter over the buffer and drains it. Throws WhisperError audioProcessingFailed.
    static AVAudioPCMBufferPtr resampleBuffer(const AVAudioPCMBufferPtr& buffer, platform::media::AVAudioConverter& converter);
    // The buffer's first channel as floats; the channel is cleared as it is copied.
    static std::vector<float> convertBufferToArray(AVAudioPCMBuffer& buffer, int chunkSize = 1024);

private:
    mutable std::mutex mutex_;
    std::vector<float> audioSamples_;
    std::vector<AudioEnergy> audioEnergy_;
    int relativeEnergyWindow_ = 20;
};

// Appends frameCount frames of the source from startingFrame on behind the destination's frames;
// false (logged) on a format mismatch, too little source audio or non-float buffers. A copy that
// does not fit is cut to the room left.
bool appendContents(AVAudioPCMBuffer& destination, const AVAudioPCMBuffer& source, int64_t startingFrame,
                    uint32_t frameCount);

} // namespace ondrel
