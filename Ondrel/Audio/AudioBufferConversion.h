#pragma once
// PCM buffers to the engine's sample format: mixing channels down to one, resampling a buffer,
// a buffer's first channel as floats, and appending one buffer's frames to another. The
// operations keep no state and may run on any thread at the same time; a buffer belongs to one
// caller at a time.
#include "Ondrel/Audio/AudioInputConfig.h"
#include "Platform/Media/AudioDecoding.h"
#include "Platform/Media/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::media {
class AVAudioConverter;
}

namespace ondrel {

using AVAudioPCMBuffer = platform::media::AVAudioPCMBuffer;
using AVAudioPCMBufferPtr = std::shared_ptr<platform::media::AVAudioPCMBuffer>;

// The media layer's form of a channel mode.
platform::media::ChannelMix channelMixOf(const AudioInputConfig::ChannelMode& mode);

// Static operations only; AudioProcessor offers them under its own name.
class AudioBufferConversion {
public:
    using ChannelMode = AudioInputConfig::ChannelMode;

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
