#pragma once
// The one live sample format (32-bit float, 16000 Hz, one channel, non-interleaved), the
// converter every capture source turns its blocks into that format with, and the reverse wrap of
// samples in a buffer.
#include "Platform/Audio/AudioServer.h"
#include "Platform/Media/AudioConverter.h"
#include "Platform/Media/AudioFormat.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

// A failed sound-server call: its name and status, read as "<name> failed (<status>)".
using CoreAudioError = platform::audio::AudioError;

struct PCM {
    static const platform::media::AVAudioFormat& format();
    // A buffer in format() holding the samples; nothing for an empty array.
    static std::shared_ptr<platform::media::AVAudioPCMBuffer> buffer(const std::vector<float>& samples);
};

// Lets a converter's input callback tell whether it has handed over its one buffer.
struct Flag {
    bool value = false;
};

// Turns buffers of any PCM format into 16 kHz mono float. Channels are averaged, then resampled
// by a converter kept per input format, so the resampler's history runs on across buffers; a
// new input format (another device) rebuilds it. Never throws: what cannot be converted gives
// an empty array. Not thread-safe: each source uses its own, on its own queue.
class PCMConverter {
public:
    std::vector<float> convert(const platform::media::AVAudioPCMBuffer& buffer);
    // The format the converter was last built for.
    const std::optional<platform::media::AVAudioFormat>& inputFormat() const { return inputFormat_; }

private:
    std::unique_ptr<platform::media::AVAudioConverter> converter_;
    std::optional<platform::media::AVAudioFormat> inputFormat_;
};

// A sample rate as the capture logs write it: "48000.0", "44100.0", "22050.5".
std::string rateText(double rate);

} // namespace murmelo
