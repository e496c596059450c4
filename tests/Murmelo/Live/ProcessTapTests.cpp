/*
 * Runs a ProcessTap against a fake sound server for both kinds of target: the whole system,
 * recorded from the default output's monitor, and a set of playback streams, each tapped by a
 * record stream of its own and mixed into one 16 kHz mono signal. Tests start a tap, deliver tones
 * or break something in the fake, then wait on the Collector or the log, because the tap reacts on
 * its own queue. A stream that moves is tapped again and one that ends is dropped, while a lost
 * server or a failed new tap ends the capture with a single error.
 */
#include "Murmelo/Live/ProcessTap.h"

#include "LiveTestSupport.h"
#include "support/AudioFixtures.h"
#include "support/FakeAudioServer.h"

#include <gtest/gtest.h>

using namespace murmelo;
using platform::audio::AudioError;
using platform::audio::noIndex;
using testsupport::audio::FakeAudioBackend;
using testsupport::audio::dominantFrequency;
using testsupport::audio::interleave;
using testsupport::audio::sine;

namespace {

class ProcessTapTest : public ::testing::Test {
protected:
    ProcessTapTest() {
        // Two playing streams of one application, one on each output.
        fake.clients = {FakeAudioBackend::playback(7, 0, {{"application.process.binary", "player"}}),
                        FakeAudioBackend::playback(9, 1, {{"application.process.binary", "player"}})};
        tap.onSamples = collected.samples();
        tap.onError = collected.errors<CoreAudioError>();
    }

    // 0.1 s blocks of a stereo tone at 48 kHz, into one stream.
    void play(size_t stream, double frequency, int blocks = 10) {
        // A block is 4800 frames of two channels, so 9600 values; the default ten blocks make one
        // second, or 16000 samples after conversion.
        const auto tone = interleave({sine(frequency, 0.1 * blocks, 48000, 0.5f), sine(frequency, 0.1 * blocks, 48000, 0.5f)});
        for (int b = 0; b < blocks; ++b)
            fake.deliver(stream, std::vector<float>(tone.begin() + b * 9600, tone.begin() + (b + 1) * 9600));
    }

    std::vector<std::string> sourcesOfOpenStreams() {
        std::vector<std::string> out;
        for (size_t n : fake.openStreams()) {
            auto s = fake.stream(n);
            // Gives "source:stream" for a tap of one playback stream and the source alone for a
            // whole monitor: "1:9" is stream 9 recorded from output 1.
            out.push_back(s.request.source + (s.request.playbackStream == noIndex ? "" : ":" + std::to_string(s.request.playbackStream)));
        }
        return out;
    }

    livetest::LogLines log;
    FakeAudioBackend fake;
    livetest::Collector collected;
    // Declared last and so destroyed first, before the server and the collector its callbacks
    // write to.
    ProcessTap tap{fake};
};

} // namespace

TEST_F(ProcessTapTest, SystemCaptureRecordsTheDefaultOutputsMonitor) {
    tap.start(ProcessTap::Target::system());
    ASSERT_EQ(fake.openStreams().size(), 1u);
    const auto s = fake.stream(fake.openStreams()[0]);
    EXPECT_EQ(s.request.source, "0");
    // No single stream is singled out: the monitor is recorded with everything that plays on the
    // output.
    EXPECT_EQ(s.request.playbackStream, noIndex);
    EXPECT_EQ(s.request.format, (platform::audio::SampleFormat{48000, 2}));
    EXPECT_TRUE(log.contains("tap: format 48000.0 Hz, 2 ch, interleaved=true"));

    play(fake.openStreams()[0], 440);
    ASSERT_TRUE(collected.waitForSamples(15800));
    EXPECT_NEAR(dominantFrequency(collected.allSamples(), 16000), 440.0, 3.0);
    EXPECT_TRUE(collected.allErrors().empty());
}

TEST_F(ProcessTapTest, AnApplicationIsTappedStreamByStreamOnItsOwnOutput) {
    tap.start(ProcessTap::Target::processes({7, 9}));
    EXPECT_EQ(sourcesOfOpenStreams(), (std::vector<std::string>{"0:7", "1:9"}));
    // Every tap delivers the default output's format, whatever output its stream plays on.
    for (size_t n : fake.openStreams()) EXPECT_EQ(fake.stream(n).request.format, (platform::audio::SampleFormat{48000, 2}));

    play(*fake.tapOf(7), 440);
    // A 0 Hz sine is silence. Stream 9 still has to deliver it, because the mix waits for each
    // tapped stream and would otherwise hold back the tone of stream 7.
    play(*fake.tapOf(9), 0.0);
    ASSERT_TRUE(collected.waitForSamples(15000));
    EXPECT_NEAR(dominantFrequency(collected.allSamples(), 16000), 440.0, 3.0);
}

TEST_F(ProcessTapTest, EachFailingStepCleansUpAndThrowsItsError) {
    struct Case {
        const char* call;
        // How many calls of that name succeed before one fails.
        int skip;
        AudioError error;
    };
    // "sink" is looked up first for the default output and then for a stream's own output, so
    // skipping one call reaches the second lookup. Skipping one "record" lets the first tap open,
    // and the cleanup then has a running stream to close.
    const std::vector<Case> cases = {
        {"connect", 0, AudioError("pa_context_connect", 6)},
        {"serverInfo", 0, AudioError("pa_context_get_server_info", 11)},
        {"sink", 0, AudioError("pa_context_get_sink_info_by_name", 5)},
        {"playbackStream", 0, AudioError("pa_context_get_sink_input_info", 2)},
        {"sink", 1, AudioError("pa_context_get_sink_info_by_index", 5)},
        {"record", 0, AudioError("pa_stream_connect_record", 5)}, // the first tap
        {"record", 1, AudioError("pa_stream_connect_record", 4)}, // the second tap
    };
    for (const auto& c : cases) {
        FakeAudioBackend server;
        // Without the fixture's two playback streams the target would not be found, and the later
        // steps would never be reached.
        server.clients = fake.clients;
        server.failNext(c.call, c.error, c.skip);
        ProcessTap t(server);
        try {
            t.start(ProcessTap::Target::processes({7, 9}));
            ADD_FAILURE() << c.error.what() << ": started";
        } catch (const CoreAudioError& e) {
            EXPECT_STREQ(e.what(), c.error.what());
        }
        // The tap is still alive here, so these checks show that the failing start() itself
        // cleaned up and not the destructor.
        EXPECT_TRUE(server.openStreams().empty()) << c.error.what();
        EXPECT_EQ(server.liveConnections(), 0) << c.error.what();
    }
}

TEST_F(ProcessTapTest, UnusableFormatOrVanishedTargetFails) {
    fake.sinks[0].format = {48000, 0};
    EXPECT_THROW(
        {
            try {
                // The inner try checks the text and throws again, so that EXPECT_THROW still sees
                // the exception and checks its type.
                tap.start(ProcessTap::Target::system());
            } catch (const CoreAudioError& e) {
                EXPECT_STREQ(e.what(), "tap format failed (-1)");
                throw;
            }
        },
        CoreAudioError);
    EXPECT_EQ(fake.liveConnections(), 0);

    FakeAudioBackend other;
    ProcessTap gone(other);
    try {
        // This server has no playback stream 42. A target with nothing to tap is an error at the
        // start, not a silent capture.
        gone.start(ProcessTap::Target::processes({42}));
        ADD_FAILURE() << "started without streams";
    } catch (const CoreAudioError& e) {
        EXPECT_STREQ(e.what(), "tap target failed (-1)");
    }
    EXPECT_TRUE(other.openStreams().empty());
    EXPECT_EQ(other.liveConnections(), 0);
}

TEST_F(ProcessTapTest, StopIsSafeAnyTimeAndMoreThanOnce) {
    {
        FakeAudioBackend idle;
        ProcessTap never(idle);
        never.stop();
        never.stop();
        EXPECT_EQ(idle.totalCalls(), 0) << "stop of a never-started tap makes no call";
    }
    tap.start(ProcessTap::Target::processes({7}));
    // Read before the stop, so that the test can still deliver into the closed stream afterwards.
    const auto tapStream = *fake.tapOf(7);
    tap.stop();
    EXPECT_TRUE(fake.openStreams().empty());
    EXPECT_EQ(fake.liveConnections(), 0);
    const int calls = fake.totalCalls();
    tap.stop();
    EXPECT_EQ(fake.totalCalls(), calls);
    play(tapStream, 440); // closed: nothing arrives
    // Showing that nothing arrives means waiting for a timeout, so this wait is kept far shorter
    // than the collector's default.
    EXPECT_FALSE(collected.waitFor([](const auto& c) { return !c.samplesSoFar().empty(); }, std::chrono::milliseconds(200)));
}

TEST_F(ProcessTapTest, FollowsAStreamMovedToAnotherOutput) {
    tap.start(ProcessTap::Target::processes({7}));
    const auto first = *fake.tapOf(7);
    // The new output has to be in place before the tap ends: the tap then looks up where stream 7
    // plays, and the old value would send it back to output 0.
    fake.update([&] { fake.clients[0].device = 1; });
    fake.end(first, AudioError("record stream", 12)); // PulseAudio kills a tap whose stream moves

    // The new tap is opened on the capture's queue, so the test polls for it instead of checking
    // at once.
    ASSERT_TRUE(livetest::eventually([&] { return fake.tapOf(7).has_value(); }));
    EXPECT_EQ(fake.stream(*fake.tapOf(7)).request.source, "1");
    EXPECT_EQ(sourcesOfOpenStreams(), (std::vector<std::string>{"1:7"}));

    play(*fake.tapOf(7), 440);
    ASSERT_TRUE(collected.waitForSamples(15000));
    EXPECT_TRUE(collected.allErrors().empty());
    EXPECT_TRUE(log.contains("tap: stream 7 moved, tapped again"));
}

TEST_F(ProcessTapTest, AStreamThatEndsIsDroppedAndTheOthersGoOn) {
    tap.start(ProcessTap::Target::processes({7, 9}));
    const auto ending = *fake.tapOf(9);
    // Removes stream 9 before its tap ends. The tap ends with the same error as for a moved
    // stream; only the lookup that follows, which no longer finds the stream, tells the two apart.
    fake.update([&] { fake.clients.pop_back(); });
    fake.end(ending, AudioError("record stream", 12));
    // Waiting for this line makes sure the drop has been handled before more sound is played.
    ASSERT_TRUE(livetest::eventually([&] { return log.contains("tap: stream 9 ended"); }));
    EXPECT_FALSE(fake.tapOf(9));

    play(*fake.tapOf(7), 440); // no longer waits for stream 9
    ASSERT_TRUE(collected.waitForSamples(15000));
    EXPECT_NEAR(dominantFrequency(collected.allSamples(), 16000), 440.0, 3.0);
    EXPECT_TRUE(collected.allErrors().empty());
}

TEST_F(ProcessTapTest, ALostServerEndsTheCaptureWithOneError) {
    tap.start(ProcessTap::Target::processes({7, 9}));
    const auto tapStream = *fake.tapOf(7);
    fake.dropConnections(AudioError("sound server connection", 11));
    ASSERT_TRUE(collected.waitFor([](const auto& c) { return !c.errorsSoFar().empty(); }));
    // Both taps lose their connection, yet the loss is reported once for the whole capture.
    EXPECT_EQ(collected.allErrors(), (std::vector<std::string>{"sound server connection failed (11)"}));
    // Checked as soon as the error is seen and before any stop(), so the tap has to close its
    // connection by itself before it reports.
    EXPECT_EQ(fake.liveConnections(), 0);

    play(tapStream, 440);
    tap.stop();
    tap.stop();
    // Watches for both things that must not follow the end of a capture: a second error, and
    // samples from the stream played into above.
    EXPECT_FALSE(collected.waitFor([](const auto& c) { return c.errorsSoFar().size() > 1 || !c.samplesSoFar().empty(); },
                                   std::chrono::milliseconds(200)));
}

TEST_F(ProcessTapTest, FailuresAfterTheStartAreReportedOnce) {
    // A moved stream that cannot be tapped again, and the system capture's output going away.
    tap.start(ProcessTap::Target::processes({7}));
    // Stream 7 still exists here and only its lookup fails, so it is not taken for an ended
    // stream. The lookup's error is reported, not the "record stream" one that set it off.
    fake.failNext("playbackStream", AudioError("pa_context_get_sink_input_info", 11));
    fake.end(*fake.tapOf(7), AudioError("record stream", 12));
    ASSERT_TRUE(collected.waitFor([](const auto& c) { return !c.errorsSoFar().empty(); }));
    EXPECT_EQ(collected.allErrors(), (std::vector<std::string>{"pa_context_get_sink_input_info failed (11)"}));
    EXPECT_TRUE(fake.openStreams().empty());
    EXPECT_EQ(fake.liveConnections(), 0);

    FakeAudioBackend other;
    livetest::Collector errors;
    ProcessTap system(other);
    system.onError = errors.errors<CoreAudioError>();
    system.start(ProcessTap::Target::system());
    // A system capture has no playback stream to follow, so losing its one record stream is an
    // error right away. The lost connection straight after must not add a second one: the first
    // error stands.
    other.end(other.openStreams()[0], AudioError("record stream", 12));
    other.dropConnections(AudioError("sound server connection", 11));
    ASSERT_TRUE(errors.waitFor([](const auto& c) { return !c.errorsSoFar().empty(); }));
    EXPECT_FALSE(errors.waitFor([](const auto& c) { return c.errorsSoFar().size() > 1; }, std::chrono::milliseconds(200)));
    EXPECT_EQ(errors.allErrors(), (std::vector<std::string>{"record stream failed (12)"}));
}
