/*
 * Delivers a stretch of a media file as one buffer of converted float audio. The path overload
 * opens the file and passes it to the overload for an open file, which turns seconds into frames,
 * seeks, and then either reads straight into the result or hands over to convertAudio. That loop
 * reads a block, mixes it to one channel where the file has several, converts it and appends it to
 * an output sized beforehand. The file's read position is the state these steps share, so the seek
 * has to come before the reading.
 */
#include "Platform/Media/AudioDecoding.h"

#include "Platform/Accelerate/Vector.h"
#include "Platform/Media/AudioConverter.h"
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/MediaFile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::media {
namespace {

namespace vec = platform::accelerate;

// Held as a double so that makeBuffer can compare a computed frame count with it before casting;
// casting a double that is too large for the integer type is undefined.
constexpr double maxFrameCount = static_cast<double>(std::numeric_limits<AVAudioFrameCount>::max());

[[noreturn]] void conversionFailed(AVAudioFile& file, const std::string& what) {
    throw MediaError(MediaError::Kind::conversionFailed, what + " (" + file.media().path() + ")");
}

std::shared_ptr<AVAudioPCMBuffer> makeBuffer(AVAudioFile& file, const AVAudioFormat& format, double frames) {
    // Written as a negated range test so that NaN fails too, since every comparison with NaN is
    // false.
    if (!(frames >= 0 && frames <= maxFrameCount))
        conversionFailed(file, "The audio is too long to convert at once: " + std::to_string(frames) + " frames");
    auto buffer = AVAudioPCMBuffer::make(format, static_cast<AVAudioFrameCount>(frames));
    if (!buffer) conversionFailed(file, "Not enough memory for " + std::to_string(frames) + " frames of audio");
    return buffer;
}

// Puts the converted frames behind those of `out`, as many as it has room for.
void append(AVAudioPCMBuffer& out, const AVAudioPCMBuffer& converted) {
    const AVAudioFrameCount at = out.frameLength();
    // Rounding in the converter can yield more frames in total than the output was sized for, so
    // the surplus is cut: with room for 10 frames and 12 converted, 10 are copied. The length
    // stays within the capacity, so the subtraction cannot wrap.
    const AVAudioFrameCount n = std::min(converted.frameLength(), out.frameCapacity() - at);
    for (uint32_t c = 0; c < out.bufferCount(); ++c)
        vec::copy(converted.floatChannelData()[c], out.floatChannelData()[c] + at, n);
    out.setFrameLength(at + n);
}

} // namespace

MixResult mixToMono(const float* const* planes, uint32_t channelCount, size_t frames, const ChannelMix& mix, float* out) {
    // The sum below adds onto `out`, so it must start at zero; with no channels this silence is
    // the result.
    vec::clear(out, frames);
    if (channelCount == 0) return MixResult::mixed;
    if (channelCount == 1) {
        vec::copy(planes[0], out, frames);
        return MixResult::mixed;
    }
    if (mix.channel()) {
        const int i = *mix.channel();
        // The sign is tested before the cast, as a negative index would otherwise turn into a huge
        // unsigned one.
        const uint32_t channel = (i >= 0 && static_cast<uint32_t>(i) < channelCount) ? static_cast<uint32_t>(i) : 0;
        vec::copy(planes[channel], out, frames);
        return MixResult::mixed;
    }
    std::vector<uint32_t> chosen;
    if (mix.channels().empty()) {
        for (uint32_t c = 0; c < channelCount; ++c) chosen.push_back(c);
    } else {
        for (int c : mix.channels())
            if (c >= 0 && static_cast<uint32_t>(c) < channelCount) chosen.push_back(static_cast<uint32_t>(c));
        if (chosen.empty()) {
            vec::copy(planes[0], out, frames);
            return MixResult::tookFirstChannel;
        }
    }
    float maxPeak = 0;
    for (uint32_t c : chosen) maxPeak = std::max(maxPeak, vec::maxMagnitude(planes[c], frames));
    for (uint32_t c : chosen) vec::add(planes[c], out, frames);
    const float sumPeak = vec::maxMagnitude(out, frames);
    // Two equal channels peaking at 0.5 sum to a peak of 1.0 and are scaled by 0.5 / 1.0, back to
    // 0.5. The floor on the divisor avoids dividing by zero when channels cancel completely; the
    // zeros then stay zeros. The gain belongs to this call, so convertAudio gets one per block.
    vec::scale(out, maxPeak / (sumPeak <= 1e-4f ? 1e-4f : sumPeak), frames);
    return MixResult::mixed;
}

std::shared_ptr<AVAudioPCMBuffer> convertAudio(AVAudioFile& file, const AVAudioFormat& output, int64_t frameCount,
                                               const DecodeOptions& options) {
    if (!output.isStandard())
        throw MediaError(MediaError::Kind::invalidArgument, "Audio is converted to non-interleaved float only");
    if (frameCount < 0) throw MediaError(MediaError::Kind::invalidArgument, "A negative frame count to convert");
    const AVAudioFormat& input = file.processingFormat();
    // One second at 44.1 kHz, 44100 frames, becomes 44100 / 44100 × 16000 = 16000 output frames.
    // The arithmetic is in double, so a large count reaches makeBuffer's range check without
    // overflowing.
    auto out = makeBuffer(file, output, (static_cast<double>(frameCount) / input.sampleRate()) * output.sampleRate());
    // A block size of 0 has to be replaced: reading zero frames would leave the position where it
    // is and the loop would not end.
    const AVAudioFrameCount readFrames = options.readFrames ? options.readFrames : defaultReadFrames;
    auto block = makeBuffer(file, input, readFrames);
    std::shared_ptr<AVAudioPCMBuffer> mono;
    if (input.channelCount() > 1) mono = makeBuffer(file, *AVAudioFormat::standard(input.sampleRate(), 1), readFrames);

    const int64_t start = file.framePosition();
    // Compares with the frames left instead of adding first, because start + frameCount could
    // overflow for a huge count.
    const int64_t end = frameCount > file.length() - start ? file.length() : start + frameCount;
    if (start >= end) return out;
    while (true) {
        const int64_t position = file.framePosition();
        // With 3000000 frames to read and the default block size, the blocks are 1323000, 1323000
        // and 354000 frames. The minimum is at most readFrames, so the cast keeps the value.
        const auto n = static_cast<AVAudioFrameCount>(std::min<int64_t>(end - position, readFrames));
        file.read(*block, n);
        std::shared_ptr<const AVAudioPCMBuffer> source = block;
        if (mono) {
            // `mono` is reused for all blocks, so its length must follow each read; otherwise a
            // short last block would carry samples of the block before.
            mono->setFrameLength(block->frameLength());
            mixToMono(block->floatChannelData(), input.channelCount(), block->frameLength(), options.mix,
                      mono->floatChannelData()[0]);
            source = mono;
        }
        // A converter per block: each block is one whole stream.
        auto converter = AVAudioConverter::make(source->format(), output);
        if (!converter)
            conversionFailed(file, "Cannot convert audio of " + std::to_string(input.sampleRate()) + " Hz to " +
                                       std::to_string(output.sampleRate()) + " Hz");
        std::string error;
        auto converted = converter->convertWhole(source, error);
        if (!converted) conversionFailed(file, error.empty() ? "Not enough memory to convert the audio" : error);
        append(*out, *converted);
        // A read that came back short has reached the end of the audio.
        if (position + n >= end || block->frameLength() < n) return out;
    }
}

std::shared_ptr<AVAudioPCMBuffer> decodeAudio(AVAudioFile& file, const AudioRange& range, const DecodeOptions& options) {
    if (!std::isfinite(range.start) || range.start < 0)
        throw MediaError(MediaError::Kind::invalidArgument,
                         "Start time " + std::to_string(range.start) + " s is not a time in the audio");
    if (range.end && std::isnan(*range.end))
        throw MediaError(MediaError::Kind::invalidArgument, "The end time is not a number");
    const double rate = file.fileFormat().sampleRate();
    const int64_t length = file.length();
    const double startProduct = range.start * rate;
    // The product is compared as a double first, since a very late start may not fit an int64_t.
    const int64_t startFrame = startProduct >= static_cast<double>(length) ? length : static_cast<int64_t>(startProduct);
    int64_t endFrame = length;
    if (range.end) {
        const double endProduct = *range.end * rate;
        // An infinite end fails this test and keeps the whole length, while a negative one becomes
        // frame 0.
        if (endProduct < static_cast<double>(length)) endFrame = static_cast<int64_t>(std::max(0.0, endProduct));
    }
    // An end before the start counts as empty: from 2 s to 1 s at 16 kHz is 16000 - 32000, raised
    // to 0.
    const int64_t frameCount = std::max<int64_t>(0, endFrame - startFrame);
    // startFrame lies within 0 and the length, as the seek demands, even when the range is empty.
    file.setFramePosition(startFrame);

    const auto output = *AVAudioFormat::standard(speechSampleRate, 1);
    if (!(file.processingFormat() == output)) return convertAudio(file, output, frameCount, options);
    auto buffer = makeBuffer(file, output, static_cast<double>(frameCount));
    // The capacity equals frameCount, which bounds the read; the frame length may end up smaller
    // if the audio stops early.
    file.read(*buffer, buffer->frameCapacity());
    return buffer;
}

std::vector<float> decodeAudio(const std::string& path, const AudioRange& range, const DecodeOptions& options) {
    AVAudioFile file(path);
    auto buffer = decodeAudio(file, range, options);
    // The output has one channel, so plane 0 holds all of it. The samples are copied because they
    // belong to `buffer`.
    const float* samples = buffer->floatChannelData()[0];
    return std::vector<float>(samples, samples + buffer->frameLength());
}

} // namespace platform::media
