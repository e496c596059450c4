// The engine's own microphone capture over a scripted sound server: blocks become 16 kHz mono
// history with one energy record each, and starts, pauses, resumes, stops and streams behave.
#include "Ondrel/Audio/AudioEngine.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "support/EngineLogCapture.h"
#include "support/FakeAudioServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace ondrel;
using platform::audio::AudioError;
using testsupport::EngineLogCapture;
using testsupport::audio::FakeAudioBackend;

namespace {

// A fake server whose default input is a 16 kHz mono microphone (index 2), with a second,
// 48 kHz stereo microphone (index 3).
struct Capture : ::testing::Test {
    Capture() {
        fake.sources[2].format = {16000, 1};
        fake.sources.push_back(FakeAudioBackend::source(3, "usb-mic", 48000, 2));
    }
    FakeAudioBackend fake;

    std::vector<size_t> open() const { return fake.openStreams(); }
    void deliver(const std::vector<float>& samples) {
        ASSERT_FALSE(open().empty());
        fake.deliver(open().back(), samples);
    }
};

std::vector<float> ramp(size_t n, float from) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = from + float(i) * 1e-6f;
    return out;
}

} // namespace

TEST_F(Capture, BlocksOfTheRequestedSizeBecomeHistoryAndEnergy) {
    AudioProcessor processor(fake);
    std::vector<size_t> seen;
    processor.startRecordingLive(std::nullopt, [&](const std::vector<float>& block) { seen.push_back(block.size()); });
    ASSERT_EQ(open().size(), 1u);
    EXPECT_EQ(fake.stream(open()[0]).request.source, "mic");
    EXPECT_EQ(fake.stream(open()[0]).request.format, (platform::audio::SampleFormat{16000, 1}));

    // 1000 + 600 frames make one block of 1600.
    deliver(ramp(1000, 0.1f));
    EXPECT_TRUE(seen.empty());
    deliver(ramp(600, 0.1f + 1000e-6f));
    ASSERT_EQ(seen, std::vector<size_t>{1600});
    // At 16 kHz the samples pass unconverted.
    const auto samples = processor.audioSamples();
    ASSERT_EQ(samples.size(), 1600u);
    EXPECT_FLOAT_EQ(samples[1599], 0.1f + 1599e-6f);

    // The first block's rel is 0 (no reference yet); a silent block measures 0 throughout.
    deliver(std::vector<float>(1600, 0.0f));
    const auto energy = processor.audioEnergy();
    ASSERT_EQ(energy.size(), 2u);
    EXPECT_EQ(energy[0].rel, 0.0f);
    EXPECT_GT(energy[0].avg, 0.09f);
    EXPECT_EQ(energy[1], (AudioEnergy{0, 0, 0, 0}));
}

TEST_F(Capture, OtherRatesAndChannelCountsAreConvertedTo16kHzMono) {
    AudioProcessor processor(fake);
    processor.startRecordingLive(3u);
    ASSERT_EQ(open().size(), 1u);
    EXPECT_EQ(fake.stream(open()[0]).request.source, "usb-mic");
    // 0.1 s of a 440 Hz tone on the left channel, silence on the right, three times.
    for (int block = 0; block < 3; ++block) {
        std::vector<float> interleaved;
        for (int i = 0; i < 4800; ++i) {
            interleaved.push_back(0.5f * std::sin(2 * float(M_PI) * 440 * float(block * 4800 + i) / 48000));
            interleaved.push_back(0);
        }
        deliver(interleaved);
    }
    // 1600-frame blocks at 48 kHz are 533 or 534 samples at 16 kHz; the converter's filter holds
    // a few back for the next block.
    const auto samples = processor.audioSamples();
    EXPECT_NEAR(double(samples.size()), 4800.0, 32.0);
    const auto energy = processor.audioEnergy();
    EXPECT_EQ(energy.size(), 9u);
    // The converter mixes the channels down: the tone's RMS (0.354) comes out 3 dB lower.
    EXPECT_NEAR(energy[4].avg, 0.354f * 0.7071f, 0.02f);
}

TEST_F(Capture, SuppressedInputKeepsArrivingAsZeros) {
    AudioProcessor processor(fake);
    std::vector<std::vector<float>> seen;
    processor.startRecordingLive(std::nullopt, [&](const std::vector<float>& block) { seen.push_back(block); });
    processor.setInputSuppressed(true);
    EXPECT_TRUE(processor.isInputSuppressed());
    deliver(ramp(1600, 0.5f));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::vector<float>(1600, 0.0f));
    EXPECT_EQ(processor.audioSamples(), std::vector<float>(1600, 0.0f));
    processor.setInputSuppressed(false);
    deliver(ramp(1600, 0.5f));
    EXPECT_EQ(processor.audioSamples().back(), 0.5f + 1599e-6f);
}

TEST_F(Capture, TheReferenceIsTheQuietestOfTheLastTwentyRecordsAndTheWindowOnlySetsTheLogPeriod) {
    EngineLogCapture log;
    AudioProcessor processor;
    processor.setMinBufferLength(100);
    // 25 records: the first five very quiet ones fall outside the reference.
    std::vector<AudioEnergy> history(25, AudioEnergy{0, 0.1f, 0, 0});
    for (int i = 0; i < 5; ++i) history[size_t(i)].avg = 1e-5f;
    history[10].avg = 0.01f;
    processor.setAudioEnergy(history);
    processor.processBuffer(std::vector<float>(100, 0.1f));
    // Against 0.01 (-40 dB), a block at 0.1 (-20 dB) is half way to 0 dB.
    EXPECT_NEAR(processor.relativeEnergy().back(), 0.5f, 1e-4f);

    // With window 5 and blocks of 100, every 500 samples are logged.
    processor.setAudioSamples({});
    processor.setRelativeEnergyWindow(5);
    for (int i = 0; i < 5; ++i) processor.processBuffer(std::vector<float>(100, 0.0f));
    EXPECT_TRUE(log.contains("Current audio size: 500 samples, most recent buffer: 100 samples, most recent energy: (0.0, 0.0, 0.0, 0.0)"))
        << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_FALSE(log.contains("Current audio size: 400"));
}

TEST_F(Capture, PauseResumeAndStop) {
    AudioProcessor processor(fake);
    int calls = 0;
    processor.stopRecording(); // no engine: nothing happens
    processor.startRecordingLive(std::nullopt, [&](const std::vector<float>&) { ++calls; });
    deliver(ramp(1600, 0.2f));

    processor.pauseRecording();
    EXPECT_TRUE(open().empty());
    ASSERT_NE(processor.audioEngine(), nullptr);

    // Same device, no callback given: the paused engine starts again and keeps the callback.
    processor.resumeRecordingLive();
    ASSERT_EQ(open().size(), 1u);
    deliver(ramp(1600, 0.2f));
    EXPECT_EQ(calls, 2);

    // Another device: a new engine on it; the history carries on.
    processor.resumeRecordingLive(3u);
    ASSERT_EQ(open().size(), 1u);
    EXPECT_EQ(fake.stream(open()[0]).request.source, "usb-mic");
    deliver(std::vector<float>(1600 * 2, 0.1f));
    EXPECT_EQ(calls, 3);
    EXPECT_GT(processor.audioSamples().size(), 3600u);

    processor.stopRecording();
    EXPECT_TRUE(open().empty());
    EXPECT_EQ(processor.audioEngine(), nullptr);
    EXPECT_EQ(processor.audioEnergy().size(), 3u);
    // Idle and the device of the last start: nothing starts. The last start named no device, so
    // device 3 counts as another one and gets a new engine.
    processor.resumeRecordingLive();
    EXPECT_TRUE(open().empty());
    processor.resumeRecordingLive(3u);
    EXPECT_EQ(open().size(), 1u);
}

TEST_F(Capture, AFreshStartEmptiesTheHistoriesAndAFailedOneKeepsTheEarlierEngine) {
    AudioProcessor processor(fake);
    processor.startRecordingLive();
    deliver(ramp(1600, 0.2f));
    fake.failNext("record", AudioError("pa_stream_connect_record", 3));
    EXPECT_THROW(processor.startRecordingLive(), AudioError);
    EXPECT_TRUE(processor.audioSamples().empty());
    // The earlier capture goes on.
    ASSERT_EQ(open().size(), 1u);
    deliver(ramp(1600, 0.2f));
    EXPECT_EQ(processor.audioSamples().size(), 1600u);
}

TEST_F(Capture, AnUnknownDeviceIsLoggedAndTheDefaultInputRecords) {
    EngineLogCapture log;
    AudioProcessor processor(fake);
    processor.startRecordingLive(42u);
    EXPECT_TRUE(log.contains("Error setting Audio Unit property: 5"));
    ASSERT_EQ(open().size(), 1u);
    EXPECT_EQ(fake.stream(open()[0]).request.source, "mic");
}

TEST_F(Capture, EndingTheStreamTearsTheCaptureDown) {
    AudioProcessor processor(fake);
    {
        auto [stream, continuation] = processor.startStreamingRecordingLive();
        deliver(ramp(1600, 0.3f));
        deliver(ramp(1600, 0.4f));
        auto first = stream->next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->front(), 0.3f);
        // The consumer stops listening.
        stream->cancel();
        EXPECT_TRUE(open().empty());
        EXPECT_EQ(processor.audioEngine(), nullptr);
        EXPECT_FALSE(processor.audioBufferCallback());
        EXPECT_EQ(processor.audioSamples().size(), 3200u);
    }
    // A later start works again.
    processor.startRecordingLive();
    EXPECT_EQ(open().size(), 1u);

    // The producer finishes: queued blocks are still read, then the end.
    auto [stream, continuation] = processor.startStreamingRecordingLive();
    deliver(ramp(1600, 0.5f));
    continuation.finish();
    EXPECT_TRUE(open().empty());
    EXPECT_TRUE(stream->next());
    EXPECT_FALSE(stream->next());
}

TEST_F(Capture, AStreamWhoseStartFailsEndsWithTheErrorAndStopsAnEarlierCapture) {
    AudioProcessor processor(fake);
    processor.startRecordingLive(std::nullopt, [](const std::vector<float>&) {});
    fake.failNext("record", AudioError("pa_stream_connect_record", 3));
    auto [stream, continuation] = processor.startStreamingRecordingLive();
    EXPECT_THROW(stream->next(), AudioError);
    EXPECT_TRUE(open().empty());
    EXPECT_EQ(processor.audioEngine(), nullptr);
    EXPECT_FALSE(processor.audioBufferCallback());
}

TEST_F(Capture, AReleasedProcessorStopsItsCapture) {
    auto processor = std::make_unique<AudioProcessor>(fake);
    processor->startRecordingLive();
    auto [stream, continuation] = processor->startStreamingRecordingLive();
    processor.reset();
    EXPECT_TRUE(open().empty());
    // The stream's end finds no processor and does nothing.
    stream->cancel();
}

TEST_F(Capture, PermissionIsRefusedOnlyWhenTheServerDeniesRecording) {
    EngineLogCapture log;
    EXPECT_TRUE(AudioProcessor::requestRecordPermission(fake));
    fake.failNext("record", AudioError("pa_stream_connect_record", 1, true));
    EXPECT_FALSE(AudioProcessor::requestRecordPermission(fake));
    EXPECT_TRUE(log.contains("Microphone access denied"));
    // No server at all is for the start to report.
    fake.failNext("connect", AudioError("pa_context_connect", 6));
    EXPECT_TRUE(AudioProcessor::requestRecordPermission(fake));
}

// Readers copy and trim the history while the audio thread appends: every block arrives whole
// and in order, and the audio thread is never held up by a reader's copy.
TEST_F(Capture, ReadersAndTheAudioThreadShareTheHistorySafely) {
    AudioProcessor processor(fake);
    std::atomic<int> delivered{0};
    processor.startRecordingLive(std::nullopt, [&](const std::vector<float>&) { delivered++; });
    constexpr int blocks = 400;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int b = 0; b < blocks; ++b) fake.deliver(fake.openStreams().back(), std::vector<float>(1600, float(b)));
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            const auto samples = processor.audioSamples();
            // Whole blocks only, each block's value the same throughout, in rising order.
            ASSERT_EQ(samples.size() % 1600, 0u);
            for (size_t i = 1; i < samples.size(); ++i) ASSERT_LE(samples[i - 1], samples[i]);
            (void)processor.relativeEnergy();
        }
    });
    std::thread trimmer([&] {
        while (!done) {
            processor.purgeAudioSamples(1600 * 50);
            processor.setRelativeEnergyWindow(20);
            processor.setInputSuppressed(false);
        }
    });
    audio.join();
    reader.join();
    trimmer.join();
    EXPECT_EQ(delivered.load(), blocks);
    EXPECT_EQ(processor.audioEnergy().size(), size_t(blocks));
    const auto samples = processor.audioSamples();
    ASSERT_GE(samples.size(), 1600u);
    EXPECT_EQ(samples.back(), float(blocks - 1));
    processor.stopRecording();
}

TEST_F(Capture, ThePipelineStopsItsProcessorsCaptureWhenClearedAndWhenReleased) {
    auto processor = std::make_shared<AudioProcessor>(fake);
    OndrelConfig config;
    config.download = false;
    config.audioProcessor = processor;
    auto engine = Ondrel::create(config);
    processor->startRecordingLive();
    engine->clearState();
    EXPECT_TRUE(open().empty());
    processor->startRecordingLive();
    engine.reset();
    EXPECT_TRUE(open().empty());
}
