/*
 * Describes PCM formats and owns the sample memory of buffers in those formats. Both factories
 * return an empty result instead of throwing, for an unusable format or for memory that cannot be
 * had. A buffer allocates all channels in one block and keeps a pointer to the start of each
 * plane; the frame length then tells how much of the capacity holds audio.
 */
#include "Platform/Media/AudioFormat.h"

#include "Platform/Accelerate/Vector.h"

#include <cmath>
#include <cstring>
#include <new>

namespace platform::media {

std::optional<AVAudioFormat> AVAudioFormat::make(AVAudioCommonFormat common, double sampleRate,
                                                 AVAudioChannelCount channels, bool interleaved) {
    // The negated comparison rejects NaN along with zero and negative rates.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate) || channels == 0) return std::nullopt;
    return AVAudioFormat(common, sampleRate, channels, interleaved);
}

std::optional<AVAudioFormat> AVAudioFormat::standard(double sampleRate, AVAudioChannelCount channels) {
    return make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false);
}

// Stereo float takes 8 bytes a frame when interleaved, and 4 in each plane when not.
uint32_t AVAudioFormat::bytesPerFrame() const {
    uint32_t sample = common_ == AVAudioCommonFormat::pcmFormatFloat32 ? 4 : 2;
    return interleaved_ ? sample * channels_ : sample;
}

AVAudioPCMBuffer::AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount capacity)
    : format_(format), capacity_(capacity) {
    // Widened before multiplying, as the product of two 32-bit values could wrap.
    const size_t total = static_cast<size_t>(capacity) * format.channelCount();
    const size_t planeSize = format.isInterleaved() ? total : capacity;
    if (format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32) {
        floats_.assign(total, 0.0f);
        // Two planes of capacity 100 start at samples 0 and 100. These pointers stay valid only
        // while the sample vector is not resized.
        for (uint32_t b = 0; b < bufferCount(); ++b) floatPlanes_.push_back(floats_.data() + b * planeSize);
    } else {
        ints_.assign(total, 0);
        for (uint32_t b = 0; b < bufferCount(); ++b) intPlanes_.push_back(ints_.data() + b * planeSize);
    }
}

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity) {
    try {
        // Uses new because the constructor is private, which std::make_shared could not reach.
        return std::shared_ptr<AVAudioPCMBuffer>(new AVAudioPCMBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

AVAudioPCMBuffer::AppendResult AVAudioPCMBuffer::appendContents(const AVAudioPCMBuffer& source,
                                                                 AVAudioFramePosition startingFrame,
                                                                 AVAudioFrameCount frameCount) {
    if (!(format_ == source.format_)) return AppendResult::formatMismatch;
    // The addition is done in 64 bits, so a large frameCount cannot wrap and slip past the test.
    if (startingFrame < 0 || static_cast<int64_t>(source.length_) < startingFrame + static_cast<int64_t>(frameCount))
        return AppendResult::insufficientAudio;
    if (floatPlanes_.empty() || source.floatPlanes_.empty()) return AppendResult::noFloatData;
    AppendResult result = AppendResult::appended;
    if (static_cast<uint64_t>(length_) + frameCount > capacity_) {
        // With a capacity of 10, 8 frames held and 5 requested, 2 are copied.
        frameCount = capacity_ - length_;
        result = AppendResult::appendedCut;
    }
    // Float samples per frame in the first plane: 2 for interleaved stereo, 1 for separate planes.
    const size_t s = format_.bytesPerFrame() / 4;
    accelerate::copy(source.floatPlanes_[0] + static_cast<size_t>(startingFrame) * s,
                     floatPlanes_[0] + static_cast<size_t>(length_) * s, static_cast<size_t>(frameCount) * s);
    length_ += frameCount;
    return result;
}

} // namespace platform::media
