#pragma once
// The audio front end: audio files and PCM buffers to 16 kHz mono float samples, and the machine's
// audio input devices. File and buffer operations are static, keep no state and may run on any
// thread at the same time; an open file or a buffer belongs to one caller at a time.
#include "Ondrel/AudioInputConfig.h"
#include "Ondrel/WhisperError.h"
#include "Platform/Media/AudioFormat.h"

#include <cstdint>
#include <future>
#include <memory>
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

// The audio front end's interface.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;
};

class AudioProcessor : public AudioProcessing {
public:
    using ChannelMode = AudioInputConfig::ChannelMode;

    AudioProcessor() = default;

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
};

// Appends frameCount frames of the source from startingFrame on behind the destination's frames;
// false (logged) on a format mismatch, too little source audio or non-float buffers. A copy that
// does not fit is cut to the room left.
bool appendContents(AVAudioPCMBuffer& destination, const AVAudioPCMBuffer& source, int64_t startingFrame,
                    uint32_t frameCount);

} // namespace ondrel
