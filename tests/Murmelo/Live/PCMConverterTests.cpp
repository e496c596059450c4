/*
 * Checks the conversion of captured buffers to 16 kHz mono floats, and the small PCM helpers
 * beside it. Tones of known frequency and level are packed into buffers of several layouts and run
 * through a PCMConverter; the length, dominant frequency and RMS of the result then show whether
 * resampling, channel mixing and sample scaling are right. A converter carries state from one
 * buffer to the next and follows a change of input format, so some tests feed one converter many
 * buffers.
 */
#include "Murmelo/Live/PCM.h"

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace murmelo;
using platform::media::AVAudioCommonFormat;
using platform::media::AVAudioFormat;
using platform::media::AVAudioPCMBuffer;
using testsupport::audio::dominantFrequency;
using testsupport::audio::interleave;
using testsupport::audio::rms;
using testsupport::audio::sine;

namespace {

// Frames [from, from + count) of interleaved samples as a buffer of the given format.
std::shared_ptr<AVAudioPCMBuffer> bufferOf(const AVAudioFormat& format, const std::vector<float>& interleaved,
                                           size_t from, size_t count) {
    auto b = AVAudioPCMBuffer::make(format, static_cast<uint32_t>(count));
    // The frame count given to make() is only room; without this call the buffer would count as
    // empty.
    b->setFrameLength(static_cast<uint32_t>(count));
    const uint32_t ch = format.channelCount();
    for (size_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < ch; ++c) {
            const float v = interleaved[(from + i) * ch + c];
            // Interleaved formats keep all channels in plane 0, planar ones give each channel its
            // own plane. Frame 3 of channel 1 in stereo is plane 0, index 3 * 2 + 1 = 7, or plane
            // 1, index 3.
            const size_t at = format.isInterleaved() ? i * ch + c : i;
            const uint32_t plane = format.isInterleaved() ? 0 : c;
            // For int16, scaling by 32767 keeps samples in [-1, 1] within range after rounding:
            // 1.0 becomes 32767 and 0.4 becomes 13107.
            if (format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32)
                b->floatChannelData()[plane][at] = v;
            else
                b->int16ChannelData()[plane][at] = static_cast<int16_t>(std::lround(v * 32767));
        }
    }
    return b;
}

AVAudioFormat floatFormat(double rate, uint32_t channels, bool interleaved = true) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, channels, interleaved);
}

} // namespace

TEST(PCMConverter, StereoAt48kBecomesMono16kWithStateAcrossBuffers) {
    const auto format = floatFormat(48000, 2);
    const auto tone = interleave({sine(440, 1.0, 48000, 0.5f), sine(440, 1.0, 48000, 0.5f)});

    // The whole second converted in one call is the reference that the block by block result must
    // match sample for sample.
    PCMConverter whole;
    const auto reference = whole.convert(*bufferOf(format, tone, 0, 48000));

    PCMConverter blocks;
    std::vector<float> joined;
    for (size_t at = 0; at < 48000; at += 480) {
        auto out = blocks.convert(*bufferOf(format, tone, at, 480));
        // The first ten blocks are exempt, as a resampler may hold samples back while its filter
        // fills. After that 480 frames at 48 kHz must give 480 / 3 = 160 samples, give or take
        // one.
        if (at >= 4800) {
            EXPECT_NEAR(static_cast<double>(out.size()), 160.0, 1.0) << "block at " << at;
        }
        joined.insert(joined.end(), out.begin(), out.end());
    }
    // A converter that forgot its filter history between buffers would click at every seam.
    ASSERT_EQ(joined.size(), reference.size());
    EXPECT_NEAR(static_cast<double>(joined.size()), 16000.0, 64.0);
    double worst = 0;
    for (size_t i = 0; i < joined.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(joined[i] - reference[i])));
    EXPECT_LT(worst, 1e-5);
    EXPECT_NEAR(dominantFrequency(joined, 16000), 440.0, 2.0);
    // Both ends are cut off so that the filter's start and tail don't pull the level down. A sine
    // of amplitude 0.5 has an RMS of about 0.354; summing the two equal channels would give about
    // 0.707.
    const std::vector<float> middle(joined.begin() + 1000, joined.end() - 1000);
    EXPECT_NEAR(rms(middle), 0.5 / std::sqrt(2.0), 0.01); // channels averaged, not summed
}

TEST(PCMConverter, EveryInputLayoutGivesTheSameMonoTone) {
    struct Case {
        const char* name;
        AVAudioFormat format;
    };
    const std::vector<Case> cases = {
        {"float interleaved stereo 48k", floatFormat(48000, 2, true)},
        {"float planar stereo 48k", floatFormat(48000, 2, false)},
        {"int16 mono 44.1k", *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 44100, 1, true)},
        {"float mono 16k", floatFormat(16000, 1)},
        {"float 6 channels 48k", floatFormat(48000, 6, false)},
    };
    for (const auto& c : cases) {
        const auto rate = static_cast<int>(c.format.sampleRate());
        // The same tone in each channel makes the average equal to that tone, so one expected
        // level (0.4 / sqrt(2), about 0.283) fits 1, 2 and 6 channels.
        std::vector<std::vector<float>> channels(c.format.channelCount(), sine(1000, 0.5, rate, 0.4f));
        const auto samples = interleave(channels);
        PCMConverter converter;
        auto out = converter.convert(*bufferOf(c.format, samples, 0, samples.size() / c.format.channelCount()));
        // Half a second is 8000 samples at 16 kHz; the bound allows for a short start or tail.
        ASSERT_GT(out.size(), 7800u) << c.name;
        EXPECT_NEAR(dominantFrequency(out, 16000), 1000.0, 3.0) << c.name;
        const std::vector<float> middle(out.begin() + 500, out.end() - 500);
        EXPECT_NEAR(rms(middle), 0.4 / std::sqrt(2.0), 0.01) << c.name;
    }
}

TEST(PCMConverter, ConverterIsKeptPerInputFormat) {
    PCMConverter converter;
    // Room for 16 frames, but no frame length is set, so it holds no audio.
    const auto empty = AVAudioPCMBuffer::make(floatFormat(48000, 2), 16);
    EXPECT_TRUE(converter.convert(*empty).empty());
    EXPECT_FALSE(converter.inputFormat()) << "an empty buffer builds no converter";

    const auto at48 = interleave({sine(440, 0.1, 48000), sine(440, 0.1, 48000)});
    // 480 frames come to 160 samples, with a wide margin because this is the converter's first
    // buffer.
    EXPECT_NEAR(static_cast<double>(converter.convert(*bufferOf(floatFormat(48000, 2), at48, 0, 480)).size()), 160, 32);
    EXPECT_EQ(converter.inputFormat(), floatFormat(48000, 2));
    converter.convert(*bufferOf(floatFormat(48000, 2), at48, 480, 480));
    EXPECT_EQ(converter.inputFormat(), floatFormat(48000, 2));

    // The device switched to 44.1 kHz: a new converter for the new format.
    const auto at44 = interleave({sine(440, 0.5, 44100), sine(440, 0.5, 44100)});
    // 22050 frames are half a second at 44.1 kHz, so 8000 samples. Treated as 48 kHz they would
    // give 7350, and the tone would come out near 479 Hz.
    auto out = converter.convert(*bufferOf(floatFormat(44100, 2), at44, 0, 22050));
    EXPECT_EQ(converter.inputFormat(), floatFormat(44100, 2));
    EXPECT_NEAR(static_cast<double>(out.size()), 8000, 64);
    EXPECT_NEAR(dominantFrequency(out, 16000), 440.0, 3.0);
}

TEST(PCM, FormatAndBuffer) {
    EXPECT_EQ(PCM::format().sampleRate(), 16000.0);
    EXPECT_EQ(PCM::format().channelCount(), 1u);
    EXPECT_TRUE(PCM::format().isStandard());
    // No samples give a null pointer rather than a buffer of length 0, so callers have to check
    // before using the result.
    EXPECT_EQ(PCM::buffer({}), nullptr);
    auto b = PCM::buffer({0.25f, -0.5f, 1.0f});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->format(), PCM::format());
    EXPECT_EQ(b->frameLength(), 3u);
    EXPECT_EQ(b->floatChannelData()[0][0], 0.25f);
    EXPECT_EQ(b->floatChannelData()[0][1], -0.5f);
    EXPECT_EQ(b->floatChannelData()[0][2], 1.0f);
}

TEST(PCM, RateText) {
    // Whole rates keep one decimal, the form the captures' "format 48000.0 Hz" log lines show.
    EXPECT_EQ(rateText(48000), "48000.0");
    EXPECT_EQ(rateText(44100), "44100.0");
    EXPECT_EQ(rateText(22050.5), "22050.5");
}
