#pragma once
// PCM formats and buffers in the shape the audio front end works with: a format (sample type,
// rate, channel count, interleaving) and a buffer of frames in that format.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::media {

using AVAudioFrameCount = uint32_t;
using AVAudioFramePosition = int64_t;
using AVAudioChannelCount = uint32_t;

enum class AVAudioCommonFormat { pcmFormatFloat32, pcmFormatInt16 };

class AVAudioFormat {
public:
    // Nothing when the rate is not positive and finite or the channel count is 0.
    static std::optional<AVAudioFormat> make(AVAudioCommonFormat common, double sampleRate, AVAudioChannelCount channels,
                                             bool interleaved);
    // 32-bit float, non-interleaved.
    static std::optional<AVAudioFormat> standard(double sampleRate, AVAudioChannelCount channels);

    AVAudioCommonFormat commonFormat() const { return common_; }
    double sampleRate() const { return sampleRate_; }
    AVAudioChannelCount channelCount() const { return channels_; }
    bool isInterleaved() const { return interleaved_; }
    bool isStandard() const { return common_ == AVAudioCommonFormat::pcmFormatFloat32 && !interleaved_; }
    // Bytes of one frame in one channel buffer (all channels when interleaved).
    uint32_t bytesPerFrame() const;

    friend bool operator==(const AVAudioFormat&, const AVAudioFormat&) = default;

private:
    AVAudioFormat(AVAudioCommonFormat c, double r, AVAudioChannelCount n, bool i)
        : common_(c), sampleRate_(r), channels_(n), interleaved_(i) {}
    AVAudioCommonFormat common_;
    double sampleRate_;
    AVAudioChannelCount channels_;
    bool interleaved_;
};

class AVAudioPCMBuffer {
public:
    // Nothing when the memory cannot be had. A capacity of 0 is allowed.
    static std::shared_ptr<AVAudioPCMBuffer> make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity);

    const AVAudioFormat& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return capacity_; }
    AVAudioFrameCount frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(AVAudioFrameCount length) { length_ = length < capacity_ ? length : capacity_; }

    // One pointer per channel buffer (one buffer when interleaved); null for an Int16 format.
    float* const* floatChannelData() { return floatPlanes_.empty() ? nullptr : floatPlanes_.data(); }
    const float* const* floatChannelData() const { return floatPlanes_.empty() ? nullptr : floatPlanes_.data(); }
    int16_t* const* int16ChannelData() { return intPlanes_.empty() ? nullptr : intPlanes_.data(); }
    // Number of channel buffers behind the channel-data pointers.
    uint32_t bufferCount() const { return format_.isInterleaved() ? 1 : format_.channelCount(); }
    // Distance between two samples of one channel, in samples.
    uint32_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

    enum class AppendResult { appended, appendedCut, formatMismatch, insufficientAudio, noFloatData };
    // Copies frameCount frames of the source's first channel buffer, from startingFrame on, behind the
    // frames this buffer holds; a copy that does not fit is cut to the room left (appendedCut).
    AppendResult appendContents(const AVAudioPCMBuffer& source, AVAudioFramePosition startingFrame,
                                AVAudioFrameCount frameCount);

    AVAudioPCMBuffer(const AVAudioPCMBuffer&) = delete;
    AVAudioPCMBuffer& operator=(const AVAudioPCMBuffer&) = delete;

private:
    AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount capacity);
    AVAudioFormat format_;
    AVAudioFrameCount capacity_;
    AVAudioFrameCount length_ = 0;
    std::vector<float> floats_;
    std::vector<int16_t> ints_;
    std::vector<float*> floatPlanes_;
    std::vector<int16_t*> intPlanes_;
};

} // namespace platform::media
