/*
 * Exercises the path from an audio source to 16 kHz mono floats: choosing channels, mixing,
 * resampling, copying between buffers and reading files. Buffers and sine files are generated with
 * known levels and frequencies, so results can be checked by length, loudness and pitch instead of
 * stored recordings. Device queries go to a fake hardware object, and warnings are checked through
 * captured log text. Single-file loads report errors by throwing, while the batch form returns an
 * error in that file's place.
 */
#include "Ondrel/Audio/AudioProcessor.h"

#include "support/AudioFixtures.h"
#include "support/FakeAudioHardware.h"
#include "support/EngineLogCapture.h"
#include "Platform/Media/AudioConverter.h"
#include "Platform/Media/AudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include <sys/stat.h>

using namespace ondrel;
using platform::media::AVAudioCommonFormat;
using platform::media::AVAudioFormat;
using ChannelMode = AudioInputConfig::ChannelMode;
using Json = platform::foundation::OrderedJson;
namespace ts = testsupport::audio;

namespace {

// Needs at least one channel, and channels of equal length, because the first one sets the
// capacity for all. The frame length has to be set by hand: a fresh buffer counts as holding no
// frames whatever its capacity.
AVAudioPCMBufferPtr makeBuffer(double rate, const std::vector<std::vector<float>>& channels) {
    auto format = AVAudioFormat::standard(rate, static_cast<uint32_t>(channels.size()));
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<uint32_t>(channels[0].size()));
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData()[c]);
    buffer->setFrameLength(static_cast<uint32_t>(channels[0].size()));
    return buffer;
}

// Copies up to the frame length, not the capacity, so unused room at the end does not show up in
// comparisons.
std::vector<float> samples(const AVAudioPCMBuffer& b, uint32_t channel = 0) {
    const float* p = b.floatChannelData()[channel];
    return {p, p + b.frameLength()};
}

// Largest absolute value, or 0 for an empty list.
float peak(const std::vector<float>& x) {
    float m = 0;
    for (float v : x) m = std::max(m, std::fabs(v));
    return m;
}

} // namespace

// ---- channel modes and devices

TEST(AudioInputConfig, ChannelModeJsonForms) {
    EXPECT_EQ(ChannelMode::specificChannel(2).toJson().dump(), R"({"specificChannel":{"_0":2}})");
    EXPECT_EQ(ChannelMode::sumChannels(std::vector<int>{0, 1}).toJson().dump(), R"({"sumChannels":{"_0":[0,1]}})");
    // A sum over all channels leaves "_0" out, which keeps it apart from a sum over an empty list,
    // written as [].
    EXPECT_EQ(ChannelMode::sumChannels().toJson().dump(), R"({"sumChannels":{}})");
    EXPECT_EQ(AudioInputConfig().channelMode, ChannelMode::sumChannels());

    struct Case {
        const char* json;
        ChannelMode expected;
    };
    for (const Case& c : {
             // A missing "_0" and a null one both mean all channels, while [] stays an empty list.
             // Repeated indices and their order are kept, and a second key that names no mode is
             // ignored.
             Case{R"({"sumChannels": {}})", ChannelMode::sumChannels()},
             Case{R"({"sumChannels": {"_0": null}})", ChannelMode::sumChannels()},
             Case{R"({"sumChannels": {"_0": []}})", ChannelMode::sumChannels(std::vector<int>{})},
             Case{R"({"sumChannels": {"_0": [1, 0, 1]}})", ChannelMode::sumChannels(std::vector<int>{1, 0, 1})},
             Case{R"({"specificChannel": {"_0": 1}, "extra": true})", ChannelMode::specificChannel(1)},
         }) {
        auto decoded = ChannelMode::fromJson(Json::parse(c.json));
        EXPECT_EQ(decoded, c.expected) << c.json;
        // Encoding what was decoded and reading it back must give the same mode.
        EXPECT_EQ(ChannelMode::fromJson(decoded.toJson()), decoded) << c.json;
    }
    // Exactly one mode key is required, so both none and two give the same error.
    for (const char* bad : {R"({})", R"({"specificChannel": {"_0": 1}, "sumChannels": {}})"}) {
        try {
            ChannelMode::fromJson(Json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const TypeMismatchError& e) {
            EXPECT_EQ(e.debugDescription(), "Invalid number of keys found, expected one.");
            EXPECT_EQ(e.type(), "ChannelMode");
        }
    }
    // One valid key is not enough: a specific channel needs an index, and the string "1" is not
    // taken as a number.
    EXPECT_THROW(ChannelMode::fromJson(Json::parse(R"({"specificChannel": {}})")), TypeMismatchError);
    EXPECT_THROW(ChannelMode::fromJson(Json::parse(R"({"specificChannel": {"_0": "1"}})")), TypeMismatchError);
}

TEST(AudioInputConfig, ChannelModeEqualityAndHash) {
    const auto a = ChannelMode::sumChannels(std::vector<int>{0, 1});
    // The index list is compared in order, though the order makes no difference to a sum.
    EXPECT_NE(a, ChannelMode::sumChannels(std::vector<int>{1, 0}));
    EXPECT_NE(a, ChannelMode::sumChannels());
    // All channels and an explicit empty list are different values, matching their different JSON
    // forms.
    EXPECT_NE(ChannelMode::sumChannels(), ChannelMode::sumChannels(std::vector<int>{}));
    EXPECT_NE(ChannelMode::specificChannel(0), ChannelMode::sumChannels(std::vector<int>{0}));
    std::unordered_set<ChannelMode> set{a, ChannelMode::sumChannels(std::vector<int>{0, 1}), ChannelMode::specificChannel(0)};
    // The equal lists collapse into one entry, which needs equal modes to have equal hashes.
    EXPECT_EQ(set.size(), 2u);
    std::unordered_set<AudioDevice> devices{{1, "a"}, {1, "a"}, {1, "b"}};
    // Devices are equal when both number and name match, so the same number under another name
    // counts separately.
    EXPECT_EQ(devices.size(), 2u);
}

TEST(AudioDevices, ListsDevicesWithInputChannels) {
    ts::FakeAudioHardware hw;
    // A device is listed if its input streams can be read and there is at least one. An unreadable
    // name gives an empty name instead of dropping the device, whereas an unreadable configuration
    // drops it.
    hw.list = {
        {7, {"Speakers", std::vector<uint32_t>{}}},                // output only
        {8, {"Headset", std::vector<uint32_t>{1, 2}}},             // two input streams, listed once
        {9, {std::nullopt, std::vector<uint32_t>{2}}},             // name unreadable
        {10, {"Broken", std::nullopt}},                             // configuration unreadable
        {3, {"USB Mic", std::vector<uint32_t>{1}}},                 // platform order kept
    };
    auto devices = AudioProcessor::getAudioDevices(hw);
    EXPECT_EQ(devices, (std::vector<AudioDevice>{{8, "Headset"}, {9, ""}, {3, "USB Mic"}}));
}

TEST(AudioDevices, FailedQueriesGiveEmptyListAndMessage) {
    using Status = platform::audio::AudioHardware::Status;
    for (auto [status, message] : {std::pair{Status::countFailed, "Error: Unable to get the number of audio devices."},
                                   std::pair{Status::listFailed, "Error: Unable to get the audio device IDs."}}) {
        // Created anew on each pass, so a message from the first status cannot satisfy the check
        // for the second.
        testsupport::EngineLogCapture log;
        ts::FakeAudioHardware hw;
        hw.status = status;
        // A usable microphone is present, so the empty result comes from the failed query.
        hw.list = {{1, {"Mic", std::vector<uint32_t>{1}}}};
        EXPECT_TRUE(AudioProcessor::getAudioDevices(hw).empty());
        EXPECT_TRUE(log.contains(message)) << message;
    }
}

// ---- buffer conversion

TEST(AudioBufferConversion, ConvertToMonoChannelModes) {
    // The right channel is half the left at every sample, so the expected mixes can be worked out
    // by hand and the two channels stay distinguishable.
    const std::vector<float> left{0.5f, -0.25f, 0.1f, 0.0f}, right{0.25f, -0.125f, 0.05f, 0.0f};
    auto stereo = makeBuffer(16000, {left, right});
    {
        // Index 5 does not exist in a stereo buffer; the first channel is used instead of failing.
        auto mono = AudioProcessor::convertToMono(stereo, ChannelMode::specificChannel(5));
        EXPECT_EQ(samples(*mono), left);
        EXPECT_EQ(mono->format().channelCount(), 1u);
    }
    {
        testsupport::EngineLogCapture log;
        // When none of the listed indices exists, the mix falls back to the first channel and says
        // so in the log.
        auto mono = AudioProcessor::convertToMono(stereo, ChannelMode::sumChannels(std::vector<int>{7, 9}));
        EXPECT_EQ(samples(*mono), left);
        EXPECT_TRUE(log.contains("No valid channel indices provided, defaulting to first channel"));
    }
    {
        // Naming channel 1 twice must not double it: the result has the level of the right
        // channel.
        auto mono = AudioProcessor::convertToMono(stereo, ChannelMode::sumChannels(std::vector<int>{1, 1}));
        auto out = samples(*mono);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], right[i], 1e-7);
    }
    {
        // In phase, peaks 0.5 and 0.25: the sum's 0.75 is brought back to 0.5.
        auto mono = AudioProcessor::convertToMono(stereo, ChannelMode::sumChannels());
        EXPECT_FLOAT_EQ(peak(samples(*mono)), 0.5f);
        // The scale factor is 0.5 / 0.75, so the second sample is (-0.25 - 0.125) * 2 / 3 = -0.25.
        EXPECT_NEAR(samples(*mono)[1], -0.25f, 1e-7);
    }
    {
        std::vector<float> inverted;
        for (float v : left) inverted.push_back(-v);
        // Opposite signals cancel to exact zero, and the silent mix must stay silent when it is
        // scaled.
        auto mono = AudioProcessor::convertToMono(makeBuffer(16000, {left, inverted}), ChannelMode::sumChannels());
        EXPECT_EQ(peak(samples(*mono)), 0.0f);
    }
    auto single = makeBuffer(16000, {left});
    // A mono buffer is handed back as the same object, and the channel index is not looked at. A
    // caller that changes the result therefore changes the input as well.
    EXPECT_EQ(AudioProcessor::convertToMono(single, ChannelMode::specificChannel(3)), single);

    auto ints = AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 2, false), 4);
    testsupport::EngineLogCapture log;
    // Mixing works on float samples. An integer buffer gives a null result and a log line rather
    // than an exception, so callers have to check the pointer.
    EXPECT_EQ(AudioProcessor::convertToMono(ints, ChannelMode::sumChannels()), nullptr);
    EXPECT_TRUE(log.contains("Buffer did not contain floatChannelData."));
}

TEST(AudioBufferConversion, ResamplingHandsTheInputOverOnce) {
    // One second at 44.1 kHz: a 1 kHz tone in the first half, silence in the second. Fed twice,
    // the tone would come back at the end of the output.
    auto tone = ts::sine(1000, 0.5, 44100);
    std::vector<float> input = tone;
    // Pads the half second of tone, 22,050 samples, with silence to a full second.
    input.resize(44100, 0.0f);
    testsupport::EngineLogCapture log;
    auto out = AudioProcessor::resampleAudio(makeBuffer(44100, {input}), 16000, 1);
    ASSERT_NE(out, nullptr);
    // 44100 * 16000 / 44100 is a whole number, so nothing is rounded and the rounding message must
    // be absent.
    EXPECT_EQ(out->frameCapacity(), 16000u);
    EXPECT_EQ(out->frameLength(), 16000u);
    EXPECT_FALSE(log.contains("Rounding buffer frame capacity"));
    auto x = samples(*out);
    // The tone ends at output sample 8000. The check starts 200 samples later, to leave out the
    // converter's ringing after the sudden stop.
    EXPECT_LT(ts::rms(x.data() + 8200, 16000 - 8200), 1e-4);
    // Leaves out 400 samples at both ends of the tone, where the converter's edges would disturb
    // the frequency and level.
    std::vector<float> head(x.begin() + 400, x.begin() + 7600);
    EXPECT_NEAR(ts::dominantFrequency(head, 16000), 1000.0, 0.5);
    // The RMS of a sine is its amplitude divided by the square root of two, here about 0.354.
    EXPECT_NEAR(ts::rms(head), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(AudioBufferConversion, ResampleCapacityRounding) {
    testsupport::EngineLogCapture log;
    auto out = AudioProcessor::resampleAudio(makeBuffer(44100, {std::vector<float>(1000, 0.1f)}), 16000, 1);
    ASSERT_NE(out, nullptr);
    // 1000 * 16000 / 44100 is 362.81, and the capacity is rounded to 363. The converter may
    // deliver one frame less, which the next check allows.
    EXPECT_EQ(out->frameCapacity(), 363u);
    EXPECT_GE(out->frameLength(), 362u);
    EXPECT_TRUE(log.contains("Rounding buffer frame capacity from 362.81179138321994 to 363.0 to better fit new sample rate"));

    auto format = AVAudioFormat::standard(44100, 1);
    // It has room for 10 frames but holds none. The output size follows the frames held, so both
    // capacity and length come out as 0.
    auto empty = AVAudioPCMBuffer::make(*format, 10);
    auto converter = platform::media::AVAudioConverter::make(*format, *AVAudioFormat::standard(16000, 1));
    auto converted = AudioProcessor::resampleBuffer(empty, *converter);
    EXPECT_EQ(converted->frameCapacity(), 0u);
    EXPECT_EQ(converted->frameLength(), 0u);
}

// Reading out the array empties the source: the first channel is zero afterwards. A caller who
// still needs the samples must copy them first or use the returned array.
TEST(AudioBufferConversion, BufferToArrayClearsTheChannel) {
    std::vector<float> x(2500);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 0.001f;
    auto b = makeBuffer(16000, {x, x});
    // The 2500 samples exceed the 1024 passed here, and they still have to come back complete and
    // in order.
    EXPECT_EQ(AudioProcessor::convertBufferToArray(*b, 1024), x);
    EXPECT_EQ(peak(samples(*b, 0)), 0.0f);
    EXPECT_EQ(samples(*b, 1), x); // only the first channel is read
}

// The two kinds of shortage are treated differently. Too little room in the destination shortens
// the copy and still returns true, while too few frames in the source refuses the copy and leaves
// the destination as it was.
TEST(AudioBufferConversion, AppendContents) {
    auto format = *AVAudioFormat::standard(16000, 1);
    auto source = makeBuffer(16000, {std::vector<float>(1000, 0.5f)});
    {
        testsupport::EngineLogCapture log;
        auto dest = AVAudioPCMBuffer::make(format, 600);
        // 500 of 600 frames are taken, so 100 of the requested 480 fit.
        dest->setFrameLength(500);
        EXPECT_TRUE(appendContents(*dest, *source, 0, 480));
        EXPECT_EQ(dest->frameLength(), 600u);
        // Frame 599 is the last one copied, and frame 499 below still holds the old silence, so
        // the copy began exactly at the old end.
        EXPECT_EQ(dest->floatChannelData()[0][599], 0.5f);
        EXPECT_EQ(dest->floatChannelData()[0][499], 0.0f);
        EXPECT_TRUE(log.contains("Insufficient space in buffer, reducing frame count to fit"));
        EXPECT_TRUE(appendContents(*dest, *source, 0, 10)); // already full: nothing copied, still true
        EXPECT_EQ(dest->frameLength(), 600u);
    }
    {
        testsupport::EngineLogCapture log;
        auto dest = AVAudioPCMBuffer::make(format, 2000);
        // From frame 600 the source has 400 frames left. Asking for 500 fails, and asking for
        // exactly 400 works.
        EXPECT_FALSE(appendContents(*dest, *source, 600, 500));
        EXPECT_TRUE(log.contains("Insufficient audio in buffer"));
        EXPECT_EQ(dest->frameLength(), 0u);
        EXPECT_TRUE(appendContents(*dest, *source, 600, 400));
        EXPECT_EQ(dest->frameLength(), 400u);
    }
    {
        testsupport::EngineLogCapture log;
        // The channel count is the same and there is ample room, so the sample rate alone causes
        // the refusal.
        auto other = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 1), 2000);
        EXPECT_FALSE(appendContents(*other, *source, 0, 10));
        EXPECT_TRUE(log.contains("Format mismatch"));
    }
}

// ---- files

namespace {

struct FormatCase {
    const char* name;
    const char* extension;
    int rate;
    int channels;
    const char* ffmpegArgs; // empty: the WAV itself
    bool video = false;
};

// Writes a sine WAV and, if there are arguments for it, has ffmpeg encode that into the wanted
// format; the return value is the path to load. Files are named after the case, so two cases in
// one folder need different names.
std::string makeFixture(const std::string& dir, const FormatCase& c, double seconds) {
    const std::string wav = dir + "/" + c.name + "-src.wav";
    std::vector<std::vector<float>> chans;
    // Channel 0 gets 440 Hz and channel 1 gets 880 Hz, so the channels cannot be mistaken for each
    // other and do not cancel in a mix.
    for (int ch = 0; ch < c.channels; ++ch) chans.push_back(ts::sine(440.0 * (ch + 1), seconds, c.rate, 0.5f));
    ts::writeWav(wav, ts::interleave(chans), c.rate, c.channels);
    if (std::string(c.ffmpegArgs).empty()) return wav;
    const std::string out = dir + "/" + c.name + "." + c.extension;
    std::string cmd = "ffmpeg -v error -y ";
    // A black picture track becomes the first input, ahead of the WAV. The codec options follow
    // both inputs because ffmpeg applies options to the file named after them.
    if (c.video) cmd += "-f lavfi -i color=c=black:s=64x64:r=25:d=" + std::to_string(seconds) + " ";
    cmd += "-i " + ts::quoted(wav) + " " + c.ffmpegArgs + " " + ts::quoted(out);
    ts::run(cmd);
    return out;
}

} // namespace

// Covers rates below, at and above 16 kHz, one and two channels, and audio inside video files.
// Whatever the source, 2.5 s must come out as 40,000 frames, give or take one, even where the
// codec pads its blocks.
TEST(AudioFileLoading, LoadsEveryFormatAt16kHzMono) {
    const std::string dir = ts::scratchFolder("formats");
    const double seconds = 2.5;
    const FormatCase cases[] = {
        {"wav16k", "wav", 16000, 1, ""},
        {"wav8k", "wav", 8000, 1, ""},
        {"wav44k-stereo", "wav", 44100, 2, ""},
        {"flac48k-stereo", "flac", 48000, 2, "-c:a flac"},
        {"flac22k", "flac", 22050, 1, "-c:a flac"},
        {"mp3-44k-stereo", "mp3", 44100, 2, "-c:a libmp3lame -b:a 128k"},
        {"mp3-22k", "mp3", 22050, 1, "-c:a libmp3lame -b:a 64k"},
        {"m4a-48k-stereo", "m4a", 48000, 2, "-c:a aac -b:a 128k"},
        {"m4a-8k", "m4a", 8000, 1, "-c:a aac -b:a 32k"},
        {"opus-16k", "ogg", 16000, 1, "-c:a libopus -b:a 32k"},
        {"opus-48k-stereo", "opus", 48000, 2, "-c:a libopus -b:a 64k"},
        {"mp4", "mp4", 48000, 2, "-c:v libx264 -preset ultrafast -c:a aac -shortest", true},
        {"mkv", "mkv", 44100, 1, "-c:v libx264 -preset ultrafast -c:a libopus -shortest", true},
        {"mov", "mov", 22050, 2, "-c:v libx264 -preset ultrafast -c:a aac -shortest", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeFixture(dir, c, seconds);
        auto x = AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::sumChannels());
        EXPECT_NEAR(static_cast<double>(x.size()), seconds * 16000, 1.0);
        // A 0.5 sine has RMS 0.354; stereo channels of 440 and 880 Hz sum and are scaled back to
        // the louder peak, which lowers the RMS a little.
        const double level = ts::rms(x);
        EXPECT_GT(level, c.channels == 1 ? 0.32 : 0.22);
        EXPECT_LT(level, 0.40);
        // The mix of two tones has no single dominant frequency, so the pitch is checked for mono
        // alone.
        if (c.channels == 1) {
            EXPECT_NEAR(ts::dominantFrequency(x, 16000), 440.0, 1.0);
        }
        // The buffer form goes through the same checks of format and length, this time taking one
        // channel instead of the mix.
        auto buffer = AudioProcessor::loadAudio(path, ChannelMode::specificChannel(0));
        EXPECT_EQ(buffer->format(), *AVAudioFormat::standard(16000, 1));
        EXPECT_NEAR(static_cast<double>(buffer->frameLength()), seconds * 16000, 1.0);
    }
}

TEST(AudioFileLoading, RangesAndPieces) {
    const std::string dir = ts::scratchFolder("ranges");
    // 620 s at 16 kHz: loaded as floats in two pieces (0-600, 600-620) read back to back.
    const int rate = 16000;
    std::vector<float> ramp(620 * rate);
    // A sawtooth from -0.5 to 0.499 that repeats after 1000 samples, so a frame lost or doubled
    // where two pieces meet shifts all later values. The remainder is made signed before 500 is
    // taken off, as an unsigned value would wrap.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(static_cast<int>(i % 1000) - 500) / 1000.0f;
    const std::string path = dir + "/long.wav";
    ts::writeWav(path, ramp, rate, 1);
    auto whole = AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::sumChannels());
    // The loops and iterators below rely on both lists having the same length.
    ASSERT_EQ(whole.size(), ramp.size());
    // A step of 997 shares no factor with the period of 1000, so the samples looked at run through
    // all positions of the sawtooth. The tolerance is one step of a 16-bit sample.
    for (size_t i = 0; i < whole.size(); i += 997) ASSERT_NEAR(whole[i], ramp[i], 1.0 / 32767) << i;
    EXPECT_NEAR(whole.back(), ramp.back(), 1.0 / 32767);

    // The range spans the point at 600 s where the full load changes pieces. Being equal to the
    // same second of the whole file shows that the seam neither drops nor repeats frames.
    auto part = AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::sumChannels(), 599.5, 600.5);
    ASSERT_EQ(part.size(), 16000u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + 599.5 * rate));

    // A start after the end, or beyond the 620 s of the file, gives an empty result and not an
    // error.
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::sumChannels(), 10, 5).empty());
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::sumChannels(), 700).empty());
}

// Reading in parts must not change the length and may change the samples very little. Both ways of
// splitting are covered: a smaller read size inside one load, and separate time ranges on a file
// that stays open.
TEST(AudioFileLoading, ChunkedReadingEqualsWholeReading) {
    const std::string dir = ts::scratchFolder("chunks");
    for (const FormatCase& c : {FormatCase{"wav44k", "wav", 44100, 2, ""},
                                FormatCase{"mp3", "mp3", 44100, 2, "-c:a libmp3lame -b:a 128k"},
                                FormatCase{"ogg", "ogg", 48000, 1, "-c:a libopus"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = makeFixture(dir, c, 3.0);
        auto whole = AudioProcessor::convertBufferToArray(*AudioProcessor::loadAudio(path, ChannelMode::sumChannels()));
        // Reads of 0.5 s, each mixed and resampled on its own.
        auto chunked = AudioProcessor::convertBufferToArray(
            *AudioProcessor::loadAudio(path, ChannelMode::sumChannels(), std::nullopt, std::nullopt, c.rate / 2));
        // The loop below reads both arrays by the same index.
        ASSERT_EQ(chunked.size(), whole.size());
        double worst = 0;
        for (size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(whole[i] - chunked[i])));
        EXPECT_LT(worst, 0.05); // only the converter's edges at the chunk seams differ
        // Back-to-back ranges of one open file give the whole file.
        platform::media::AVAudioFile file(path);
        std::vector<float> joined;
        // The end of one range is the start of the next, so the ranges cover the 3 s without gap
        // or overlap.
        for (auto [s, e] : {std::pair{0.0, 1.25}, std::pair{1.25, 2.0}, std::pair{2.0, 3.0}}) {
            auto piece = AudioProcessor::convertBufferToArray(*AudioProcessor::loadAudio(file, ChannelMode::sumChannels(), s, e));
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        // The pieces are resampled one by one, so their lengths may round differently from a
        // single pass; two frames are allowed for that.
        EXPECT_NEAR(static_cast<double>(joined.size()), static_cast<double>(whole.size()), 2.0);
    }
}

TEST(AudioFileLoading, ResamplingFromAFileFillsEveryOutputChannel) {
    const std::string dir = ts::scratchFolder("resample-file");
    const std::string path = dir + "/stereo.wav";
    ts::writeWav(path, ts::interleave({ts::sine(300, 2, 44100), ts::sine(300, 2, 44100)}), 44100, 2);
    platform::media::AVAudioFile file(path);
    // The 2 s hold 88,200 frames, more than the 20,000 given here, yet the output must cover the
    // full 2 s at 16 kHz.
    auto out = AudioProcessor::resampleAudio(file, 16000, 2, ChannelMode::sumChannels(), std::nullopt, 20000);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format(), *AVAudioFormat::standard(16000, 2));
    EXPECT_NEAR(static_cast<double>(out->frameLength()), 32000, 2);
    // Loudness comes first because two silent channels would pass the equality check below.
    EXPECT_GT(ts::rms(samples(*out, 0)), 0.2);
    // The second output channel must carry the same samples as the first, not be left empty.
    EXPECT_EQ(samples(*out, 1), samples(*out, 0));
}

// Results stand at the index of their input, whichever file finishes first, and a bad file fills
// its own place with an error while the others still load.
TEST(AudioFileLoading, SeveralFilesKeepTheirOrder) {
    const std::string dir = ts::scratchFolder("multi");
    // The first file is the longest, so it tends to finish last.
    const std::string a = dir + "/a.wav", c = dir + "/c.wav", missing = dir + "/missing.wav", fifo = dir + "/fifo.wav";
    ts::writeWav(a, ts::sine(300, 20, 44100), 44100, 1);
    ts::writeWav(c, ts::sine(300, 1, 16000), 16000, 1);
    // A FIFO nobody writes to fails alone instead of holding up the batch.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, so the loader has to reject it by
    // file type before it opens it.
    auto results = AudioProcessor::loadAudio({a, missing, c, fifo}, ChannelMode::sumChannels());
    ASSERT_EQ(results.size(), 4u);
    // The alternative is asserted first, since std::get on the wrong one would throw and hide the
    // real result.
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(results[0]));
    EXPECT_EQ(std::get<std::vector<float>>(results[0]).size(), 320000u);
    ASSERT_TRUE(std::holds_alternative<WhisperError>(results[1]));
    EXPECT_EQ(std::get<WhisperError>(results[1]).message(), "Resource path does not exist " + missing);
    EXPECT_EQ(std::get<WhisperError>(results[1]).kind(), WhisperError::Kind::loadAudioFailed);
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(results[2]));
    EXPECT_EQ(std::get<std::vector<float>>(results[2]).size(), 16000u);
    ASSERT_TRUE(std::holds_alternative<WhisperError>(results[3]));
    EXPECT_EQ(std::get<WhisperError>(results[3]).message(), "Cannot open " + fifo + ": is not a regular file");

    // get() waits for the background load and hands over the buffer.
    auto async = AudioProcessor::loadAudioAsync(c).get();
    EXPECT_EQ(async->frameLength(), 16000u);
}

TEST(AudioFileLoading, BadFilesGiveAClearError) {
    const std::string dir = ts::scratchFolder("bad");
    // Runs both entry points, the float array and the buffer, on the same path, as both must fail
    // with the same kind of error and the same text fragment.
    auto expectLoadError = [](const std::string& path, const std::string& fragment) {
        SCOPED_TRACE(path);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::sumChannels());
                else
                    AudioProcessor::loadAudio(path, ChannelMode::sumChannels());
                // Reached only when the load returned normally. The failure does not throw here,
                // so the second entry point is tried as well.
                ADD_FAILURE() << "no error";
            } catch (const WhisperError& e) {
                EXPECT_EQ(e.kind(), WhisperError::Kind::loadAudioFailed);
                EXPECT_NE(e.message().find(fragment), std::string::npos) << e.message();
            }
        }
    };
    expectLoadError(dir + "/nothing-here.wav", "Resource path does not exist " + dir + "/nothing-here.wav");

    const std::string text = dir + "/notes.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // loaded.
    std::ofstream(text) << "these are not audio samples\n";
    expectLoadError(text, "Cannot open");
    const std::string empty = dir + "/empty.mp3";
    // Opening and closing creates a file of zero bytes.
    std::ofstream(empty).close();
    expectLoadError(empty, "Cannot open");

    const std::string video = dir + "/silent-video.mp4";
    // A valid file that holds a picture track and no sound, so opening succeeds and the error has
    // to name the missing track.
    ts::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x64:r=25:d=1 -c:v libx264 -preset ultrafast " + ts::quoted(video));
    expectLoadError(video, "No audio track");

    // Cut to 40 %: the header still states the full length.
    auto truncate = [](const std::string& from, const std::string& to) {
        std::ifstream in(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Multiplies before dividing, as 2 / 5 alone would be 0 in integers.
        std::ofstream(to, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 5);
    };
    const FormatCase wav{"t-wav", "wav", 44100, 2, ""}, mp3{"t-mp3", "mp3", 44100, 2, "-c:a libmp3lame"},
        flac{"t-flac", "flac", 16000, 1, "-c:a flac"}, m4a{"t-m4a", "m4a", 44100, 1, "-c:a aac"},
        wav16{"t-wav16", "wav", 16000, 1, ""};
    for (const auto* c : {&mp3, &flac}) {
        const std::string whole = makeFixture(dir, *c, 4.0);
        const std::string cut = dir + "/cut-" + c->name + "." + c->extension;
        truncate(whole, cut);
        // The header survives the cut, so the file opens and the error comes from reading. A
        // partial result must not pass for the whole recording.
        expectLoadError(cut, "Failed to read audio file: ");
    }
    // A WAV cut short cannot be told from one written as a stream: what is there is loaded.
    for (const auto* c : {&wav, &wav16}) {
        const std::string whole = makeFixture(dir, *c, 4.0);
        const std::string cut = dir + "/cut-" + c->name + "." + c->extension;
        truncate(whole, cut);
        // 40 % of 4 s is 25,600 frames. The cut also counts the header bytes, which hold no
        // samples, so the result can fall a little short.
        EXPECT_NEAR(static_cast<double>(AudioProcessor::loadAudioAsFloatArray(cut, ChannelMode::sumChannels()).size()),
                    4.0 * 16000 * 2 / 5, 16.0);
    }
    const std::string wholeM4a = makeFixture(dir, m4a, 4.0);
    truncate(wholeM4a, dir + "/cut.m4a");
    expectLoadError(dir + "/cut.m4a", "Cannot open"); // the index sits at the end

    // Damaged data in the middle of a FLAC stream: an error or the audio around it, never a crash.
    const std::string damaged = dir + "/damaged.flac";
    {
        // The damage runs from a third to half of the file, leaving the header and the start
        // intact. The bytes are computed from their position, so each run damages the same file in
        // the same way.
        std::ifstream in(makeFixture(dir, flac, 4.0), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        for (size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(i * 7919);
        std::ofstream(damaged, std::ios::binary) << bytes;
    }
    // Either outcome is accepted, but an exception of another type would leave this block and fail
    // the test.
    try {
        auto x = AudioProcessor::loadAudioAsFloatArray(damaged, ChannelMode::sumChannels());
        // More than one second must come back if the load succeeds. About 1.3 s of the 4 s lie
        // before the damage.
        EXPECT_GT(x.size(), 16000u);
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::loadAudioFailed);
    }
}
