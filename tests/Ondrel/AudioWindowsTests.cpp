/*
 * Runs windowing, energy and voice activity code on small synthetic signals whose right answers
 * can be worked out by hand. The helpers build sample arrays that go straight into the functions
 * under test, and the results are compared as exact sample positions, per-frame flags or energies
 * within a small tolerance. The first group covers cutting windows, energy measures and the stored
 * sample buffer; the second covers a detector that turns per-frame flags into sample ranges and
 * finds silences. Each test creates its own objects, so the tests share no state and can run in
 * any order.
 */
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Audio/EnergyVAD.h"

#include "support/AudioFixtures.h"
#include "support/EngineLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace ondrel;
namespace ts = testsupport::audio;

namespace {

// Since no value is 0, copied samples can be told from zero padding, and the changing values
// expose a window cut from the wrong offset.
std::vector<float> counting(size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 9973) + 1.0f; // never 0
    return x;
}

// The RMS of such a signal is the magnitude of v, so a test can set a frame's energy directly.
std::vector<float> constant(size_t n, float v) { return std::vector<float>(n, v); }

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(AudioWindows, PadOrTrim) {
    struct Case {
        size_t samples;
        int64_t start;
        int64_t length;
        int64_t copied; // samples taken from the array; the rest of the window is zero
    };
    // The copied count is the smaller of length and samples - start: 1000000 - 700000 leaves
    // 300000 of 480000, and starting at the last sample, 479999, leaves 1 of 10.
    for (const Case& c : {Case{100000, 0, 480000, 100000}, Case{1000000, 700000, 480000, 300000},
                          Case{1000000, 0, 480000, 480000}, Case{480000, 479999, 10, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.samples << " from " << c.start);
        const auto x = counting(c.samples);
        AudioProcessor processor;
        auto output = processor.padOrTrim(x, c.start, c.length);
        ASSERT_TRUE(output.has_value());
        // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the
        // next assertion catches a result of another type.
        const auto* window = std::any_cast<platform::ml::MLMultiArray>(&*output);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->shape(), (platform::ml::MLShape{c.length}));
        EXPECT_EQ(window->dataType(), platform::ml::MLMultiArrayDataType::float32);
        const float* w = window->data<float>();
        EXPECT_TRUE(std::equal(w, w + c.copied, x.begin() + c.start));
        EXPECT_TRUE(std::all_of(w + c.copied, w + c.length, [](float v) { return v == 0.0f; }));
    }
    // A start must lie in [0, size): a negative start, a start equal to the size, and any start in
    // an empty array give no window.
    for (auto [size, start] : {std::pair<size_t, int64_t>{1000, -1}, {1000, 1000}, {0, 0}}) {
        testsupport::EngineLogCapture log;
        EXPECT_FALSE(AudioProcessing::padOrTrimAudio(counting(size), start, 480000).has_value());
        EXPECT_TRUE(log.contains("startIndex is outside the buffer size"));
    }
}

TEST(AudioWindows, Energies) {
    const auto tone = ts::sine(440, 1, 16000, 0.5f);
    // One second holds 440 whole periods, so the RMS is amplitude / sqrt(2), about 0.3536.
    EXPECT_NEAR(AudioProcessor::calculateAverageEnergy(tone), 0.5 / std::sqrt(2.0), 1e-4);
    // Extremes are taken over magnitudes: the maximum comes from -0.75 and the minimum from -0.1.
    const auto e = AudioProcessor::calculateEnergy({0.5f, -0.75f, 0.25f, -0.1f});
    EXPECT_FLOAT_EQ(e.max, 0.75f);
    EXPECT_FLOAT_EQ(e.min, 0.1f);
    EXPECT_NEAR(e.avg, std::sqrt((0.25 + 0.5625 + 0.0625 + 0.01) / 4), 1e-6);
    const auto silence = constant(1600, 0.0f);
    EXPECT_EQ(AudioProcessor::calculateAverageEnergy(silence), 0.0f);

    struct Case {
        float rms;
        std::optional<float> reference;
        float expected;
    };
    // The scale is linear in decibels and clamped to 0...1. With no reference, 0.0316228 is -30
    // dB, halfway between -60 dB (0.001) and 0 dB. A reference of 0 still gives a finite floor:
    // 1e-4 is -80 dB and maps to 0.5, which puts the floor at -160 dB.
    for (const Case& c : {Case{1.0f, std::nullopt, 1.0f}, Case{0.001f, std::nullopt, 0.0f}, Case{0.0f, std::nullopt, 0.0f},
                          Case{0.0316228f, std::nullopt, 0.5f}, Case{1e-4f, 0.0f, 0.5f}, Case{2.0f, std::nullopt, 1.0f},
                          Case{1e-5f, std::nullopt, 0.0f}}) {
        SCOPED_TRACE(c.rms);
        EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(constant(800, c.rms), c.reference), c.expected, 1e-5);
    }
}

TEST(AudioWindows, FrameDecisionsAndVoiceTest) {
    // 3200 samples, frames of 1600 with 160 overlap: [0, 1760) and [1600, 3200). Only the
    // overlap of the first frame reaches the loud samples at 1600...1759.
    std::vector<float> x(3200, 0.0f);
    // With overlap, the first frame's RMS is sqrt(0.25 * 160 / 1760), about 0.151, and the
    // second's is sqrt(0.25 * 160 / 1600), about 0.158; both exceed 0.11. Without overlap the
    // first frame is all zeros.
    std::fill(x.begin() + 1600, x.begin() + 1760, 0.5f);
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(x, 2, 1600, 160, 0.11f), (std::vector<bool>{true, true}));
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(x, 2, 1600, 0, 0.11f), (std::vector<bool>{false, true}));
    EXPECT_TRUE(AudioProcessor::calculateVoiceActivityInChunks({}, 0, 1600, 0, 0.02f).empty());

    // 25 values, 2.5 s: values 1...15 tested, the newest 10 ignored.
    std::vector<float> history(25, 0.0f);
    history[24] = 0.9f;
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(history, 2.5f, 0.3f));
    history[14] = 0.9f;
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(history, 2.5f, 0.3f));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(history, 2.5f, 0.9f)); // strictly greater
    // A history shorter than the ten ignored values is still tested, including its newest value.
    std::vector<float> five{0, 0, 0, 0, 0.5f};
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(five, 2.5f, 0.3f));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(five, -1.0f, 0.3f));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected({}, 2.5f, 0.3f));
}

TEST(AudioWindows, SamplesAndRelativeEnergy) {
    AudioProcessor processor;
    EXPECT_EQ(processor.relativeEnergyWindow(), 20);
    processor.setAudioSamples(counting(10));
    // The argument is how many of the newest samples to keep, so asking for more than are stored
    // removes nothing and 0 empties the buffer.
    processor.purgeAudioSamples(20);
    EXPECT_EQ(processor.audioSamples().size(), 10u);
    processor.purgeAudioSamples(3);
    EXPECT_EQ(processor.audioSamples(), (std::vector<float>{8, 9, 10}));
    processor.purgeAudioSamples(0);
    EXPECT_TRUE(processor.audioSamples().empty());
    processor.setAudioEnergy({{0.25f, 1, 2, 3}, {0.75f, 1, 2, 3}});
    EXPECT_EQ(processor.relativeEnergy(), (std::vector<float>{0.25f, 0.75f}));
}

// ---- voice activity

TEST(VoiceActivity, EnergyDetectorFraming) {
    const auto vad = EnergyVAD(16000, 0.1f, 0.0f, 0.02f);
    EXPECT_EQ(vad.frameLengthSamples(), 1600);
    EXPECT_EQ(vad.frameOverlapSamples(), 0);
    // 4000 samples make 2.5 frames; the partial last frame gets its own flag.
    EXPECT_EQ(vad.voiceActivity(constant(4000, 0.5f)).size(), 3u);
    EXPECT_EQ(vad.voiceActivity(constant(4000, 0.02f)), (std::vector<bool>{false, false, false})); // equal: unvoiced
    EXPECT_TRUE(vad.voiceActivity({}).empty());
    EXPECT_TRUE(vad.calculateActiveChunks({}).empty());
    EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(10), 1.0f);
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(10), 16000);

    // Frames voiced, voiced, unvoiced, voiced over 6000 samples.
    const auto x = concat({constant(3200, 0.5f), constant(1600, 0.0f), constant(1400, 0.5f)});
    EXPECT_EQ(vad.voiceActivity(x), (std::vector<bool>{true, true, false, true}));
    using Chunk = VoiceActivityDetector::ActiveChunk;
    // x holds 6200 samples and is cut to 6000 here, so the fourth frame, starting at 4800, is
    // partial. Its chunk ends at the array's end, not at the frame boundary 6400. The two
    // adjoining voiced frames merge into one chunk.
    EXPECT_EQ(vad.calculateActiveChunks(std::vector<float>(x.begin(), x.begin() + 6000)),
              (std::vector<Chunk>{{0, 3200}, {4800, 6000}}));
    EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(concat({constant(3200, 0), constant(3200, 0.5f)})),
              (std::vector<Chunk>{{3200, 6400}}));

    // The base class has no voice test of its own; a detector has to come from a derived class.
    VoiceActivityDetector base(16000, 1600, 0);
    EXPECT_THROW(base.voiceActivity(x), std::logic_error);
}

// Results are frame indexes, not samples, with the end exclusive.
TEST(VoiceActivity, LongestSilence) {
    using S = VoiceActivityDetector::Silence;
    const VoiceActivityDetector vad(16000, 1600);
    // Two silences of equal length: the earlier one wins.
    EXPECT_EQ(vad.findLongestSilence({false, false, true, false, false}), (S{0, 2}));
    // A silence still open at the last frame counts, ending at the frame count.
    EXPECT_EQ(vad.findLongestSilence({true, false, false, false}), (S{1, 4}));
    EXPECT_EQ(vad.findLongestSilence({true, false, true, false, false, true}), (S{3, 5}));
    EXPECT_FALSE(vad.findLongestSilence({true, true}).has_value());
    EXPECT_FALSE(vad.findLongestSilence({}).has_value());
}

TEST(VoiceActivity, SpeechPauseSpeech) {
    // 1 s of a 200 Hz tone with a syllable-like envelope, 0.75 s silence (with faint noise), 1.25 s tone.
    std::vector<float> speech1 = ts::sine(200, 1.0, 16000, 0.3f), speech2 = ts::sine(310, 1.25, 16000, 0.2f);
    // The envelope stays within 0.2...1.0, so the tone's amplitude never drops below 0.06, thirty
    // times the pause's 0.002, and no frame inside the speech splits the chunk.
    for (size_t i = 0; i < speech1.size(); ++i) speech1[i] *= 0.6f + 0.4f * static_cast<float>(std::sin(i * 0.002));
    std::vector<float> pause(12000);
    for (size_t i = 0; i < pause.size(); ++i) pause[i] = 0.002f * static_cast<float>(std::sin(i * 1.7));
    const auto x = concat({speech1, pause, speech2});
    const auto chunks = EnergyVAD::makeDefault().calculateActiveChunks(x);
    // The signal is 16000 + 12000 + 20000 = 48000 samples, or 30 frames of 1600. The first tone
    // fills exactly ten frames, so its chunk ends at 16000, while the pause ends in the middle of
    // a frame.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].startIndex, 0);
    EXPECT_EQ(chunks[0].endIndex, 16000);
    EXPECT_EQ(chunks[1].startIndex, 27200); // the frame [27200, 28800) holds the tone from 28000 on
    EXPECT_EQ(chunks[1].endIndex, static_cast<int64_t>(x.size()));
}
