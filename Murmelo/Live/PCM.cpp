/*
 * Wraps mono samples in buffers, and turns buffers of other formats into 16000 Hz mono in two
 * steps: mixDown() averages the channels at the input rate, then a platform converter resamples
 * the result. PCMConverter keeps that converter between calls and replaces it when the input
 * format changes, so blocks of one source must arrive in order.
 */
#include "Murmelo/Live/PCM.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace murmelo {

using platform::media::AVAudioCommonFormat;
using platform::media::AVAudioConverterInputStatus;
using platform::media::AVAudioConverterOutputStatus;
using platform::media::AVAudioFormat;
using platform::media::AVAudioFrameCount;
using platform::media::AVAudioPCMBuffer;

const AVAudioFormat& PCM::format() {
    static const AVAudioFormat format = *AVAudioFormat::standard(16000, 1);
    return format;
}

std::shared_ptr<AVAudioPCMBuffer> PCM::buffer(const std::vector<float>& samples) {
    // The frame count is narrowed to AVAudioFrameCount below, so a longer array is refused rather
    // than cut short.
    if (samples.empty() || samples.size() > std::numeric_limits<AVAudioFrameCount>::max()) return nullptr;
    auto buffer = AVAudioPCMBuffer::make(format(), static_cast<AVAudioFrameCount>(samples.size()));
    if (!buffer) return nullptr;
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    return buffer;
}

namespace {

// The average of every channel, frame by frame, at the buffer's own rate.
std::shared_ptr<AVAudioPCMBuffer> mixDown(const AVAudioPCMBuffer& in, const AVAudioFormat& mono) {
    const AVAudioFrameCount frames = in.frameLength();
    auto out = AVAudioPCMBuffer::make(mono, frames);
    if (!out) return nullptr;
    out->setFrameLength(frames);
    float* dst = out->floatChannelData()[0];
    const auto& f = in.format();
    const uint32_t channels = f.channelCount();
    const uint32_t stride = in.stride();
    const float scale = 1.0f / static_cast<float>(channels);
    for (AVAudioFrameCount i = 0; i < frames; ++i) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t plane = f.isInterleaved() ? 0 : c;
            // Channel 1 of stereo frame 3 sits at 3 * 2 + 1 = 7 in plane 0 when interleaved, and
            // at 3 in plane 1 when not.
            const size_t at = static_cast<size_t>(i) * stride + (f.isInterleaved() ? c : 0);
            // Without float data the samples are read as 16-bit integers and divided by 32768:
            // -32768 becomes -1 and 16384 becomes 0.5.
            if (auto data = in.floatChannelData())
                sum += data[plane][at];
            else
                sum += static_cast<float>(const_cast<AVAudioPCMBuffer&>(in).int16ChannelData()[plane][at]) / 32768.0f;
        }
        dst[i] = sum * scale;
    }
    return out;
}

} // namespace

std::vector<float> PCMConverter::convert(const AVAudioPCMBuffer& buffer) {
    if (buffer.frameLength() == 0) return {};
    const AVAudioFormat& format = buffer.format();
    const auto mono = AVAudioFormat::standard(format.sampleRate(), 1);
    if (!inputFormat_ || !(*inputFormat_ == format)) {
        inputFormat_ = format;
        converter_ = mono ? platform::media::AVAudioConverter::make(*mono, PCM::format()) : nullptr;
    }
    if (!converter_) return {};

    // 480 frames at 48000 Hz give 160 at 16000 Hz; the 64 on top leave room for a few more, so the
    // capacity is 224.
    const double capacity = std::floor(PCM::format().sampleRate() / format.sampleRate() * buffer.frameLength()) + 64;
    // Written as a negation so that NaN, which fails every ordered comparison, is refused too.
    if (!(capacity <= std::numeric_limits<AVAudioFrameCount>::max())) return {};
    auto output = AVAudioPCMBuffer::make(PCM::format(), static_cast<AVAudioFrameCount>(capacity));
    std::shared_ptr<const AVAudioPCMBuffer> input = mixDown(buffer, *mono);
    if (!output || !input) return {};

    // The one buffer is consumed by exactly one call; the converter keeps what its filter holds.
    Flag supplied;
    std::string error;
    auto status = converter_->convert(*output, error, [&](AVAudioFrameCount, AVAudioConverterInputStatus& s) {
        if (supplied.value) {
            // noDataNow ends this call without ending the stream, so the same converter takes the
            // next buffer.
            s = AVAudioConverterInputStatus::noDataNow;
            return std::shared_ptr<const AVAudioPCMBuffer>();
        }
        supplied.value = true;
        s = AVAudioConverterInputStatus::haveData;
        return input;
    });
    if (status == AVAudioConverterOutputStatus::error || output->frameLength() == 0) return {};
    const float* samples = output->floatChannelData()[0];
    return std::vector<float>(samples, samples + output->frameLength());
}

std::string rateText(double rate) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, rate); // shortest form that reads back
    std::string out(text, ec == std::errc() ? end : text);
    // 48000 is written without a point and becomes 48000.0; 22050.5 and 1e+05 stay as they are,
    // and so do infinity and NaN.
    if (std::isfinite(rate) && out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

} // namespace murmelo
