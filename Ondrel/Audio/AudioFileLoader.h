#pragma once
// Audio files to 16 kHz mono float samples, on the media layer's decoding. The operations keep no
// state and may run on any thread at the same time; an open file belongs to one caller at a time.
#include "Ondrel/Audio/AudioBufferConversion.h"
#include "Ondrel/Audio/AudioInputConfig.h"
#include "Ondrel/Core/WhisperError.h"

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::media {
class AVAudioFile;
}

namespace ondrel {

// One file's outcome of AudioProcessor::loadAudio(paths, mode): its samples or its error.
using AudioLoadResult = std::variant<std::vector<float>, WhisperError>;

// Static operations only; AudioProcessor offers them under its own name.
class AudioFileLoader {
public:
    using ChannelMode = AudioInputConfig::ChannelMode;

    // The range [startTime, endTime) seconds of the file as a 16 kHz mono buffer. Throws WhisperError
    // loadAudioFailed: "Resource path does not exist <path>", the media layer's message when the
    // file cannot be opened or has no audio, "Failed to read audio file: ..." for damaged or
    // truncated audio, "Failed to process audio buffer: ..." (naming the file) when it cannot be converted.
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
};

} // namespace ondrel
