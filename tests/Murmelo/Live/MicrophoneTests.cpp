/*
 * Runs a Microphone against a fake sound server and checks which streams it opens, what it
 * delivers and what it reports. The fixture wires the capture's three callbacks to a Collector; a
 * test acts on the fake (delivers a tone, ends a stream, drops the connections) and then waits on
 * the collector, because callbacks arrive on the capture's queue. Samples go in at the device's
 * own rate and channel count and are checked as 16 kHz mono. Errors are compared by their full
 * text, and cleanup by counting open streams and live connections.
 */
#include "Murmelo/Live/Microphone.h"

#include "LiveTestSupport.h"
#include "support/AudioFixtures.h"
#include "support/FakeAudioServer.h"

#include <gtest/gtest.h>

using namespace murmelo;
using platform::audio::AudioError;
using testsupport::audio::FakeAudioBackend;
using testsupport::audio::dominantFrequency;
using testsupport::audio::interleave;
using testsupport::audio::sine;

namespace {

class MicrophoneTest : public ::testing::Test {
protected:
    MicrophoneTest() {
        // A second input that differs from "mic" in both rate and channel count, so a restart that
        // kept the old format would show.
        fake.sources.push_back(FakeAudioBackend::source(5, "usb", 44100, 2));
        mic.onSamples = collected.samples();
        mic.onError = collected.errors<CoreAudioError>();
        mic.onDeviceChange = collected.deviceChanges();
    }

    // Empty unless exactly one stream is open, so asserting on it also catches a restart that
    // leaves the old stream running beside the new one.
    std::optional<size_t> openStream() {
        auto open = fake.openStreams();
        if (open.size() != 1) return std::nullopt;
        return open[0];
    }
    void speak(size_t stream, uint32_t rate, uint32_t channels, double frequency) {
        std::vector<std::vector<float>> chans(channels, sine(frequency, 1.0, static_cast<int>(rate), 0.5f));
        const auto all = interleave(chans);
        // Dividing before multiplying keeps a block on whole frames: 44100 Hz with 2 channels
        // gives 4410 * 2 = 8820 interleaved values, or 0.1 s.
        const size_t block = rate / 10 * channels;
        for (size_t at = 0; at + block <= all.size(); at += block)
            fake.deliver(stream, std::vector<float>(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + block)));
    }
    std::string startError(FakeAudioBackend& server) {
        // The Microphone is destroyed on return, so callers that count streams and connections see
        // the state after its destructor has run.
        Microphone m(server);
        try {
            m.start();
        } catch (const CoreAudioError& e) {
            return e.what();
        }
        return "started";
    }

    livetest::LogLines log;
    FakeAudioBackend fake;
    livetest::Collector collected;
    // Declared last and so destroyed first, while the server it uses and the collector its
    // callbacks point into still exist.
    Microphone mic{fake};
};

} // namespace

TEST_F(MicrophoneTest, CapturesTheDefaultInputInItsOwnFormat) {
    mic.start();
    ASSERT_TRUE(openStream());
    const auto s = fake.stream(*openStream());
    EXPECT_EQ(s.request.source, "mic");
    EXPECT_EQ(s.request.format, (platform::audio::SampleFormat{48000, 1}));
    EXPECT_TRUE(log.contains("mic: format 48000.0 Hz, 1 ch"));
    speak(*openStream(), 48000, 1, 300);
    // One second of input makes 16000 samples at 16 kHz; the lower bound leaves room for what the
    // conversion has not given out yet.
    ASSERT_TRUE(collected.waitForSamples(15800));
    EXPECT_NEAR(dominantFrequency(collected.allSamples(), 16000), 300.0, 3.0);
}

TEST_F(MicrophoneTest, NoUsableInputIsNoMicrophone) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioBackend&)> setUp;
    };
    // The last two cases rely on sources[2] being the fresh server's default input: they spoil the
    // format of the device that would be opened.
    const std::vector<Case> cases = {
        {"no default input", [](FakeAudioBackend& f) { f.info.defaultSource = ""; }},
        {"an output's monitor as default", [](FakeAudioBackend& f) { f.info.defaultSource = "speakers.monitor"; }},
        {"0 Hz", [](FakeAudioBackend& f) { f.sources[2].format.rate = 0; }},
        {"0 channels", [](FakeAudioBackend& f) { f.sources[2].format.channels = 0; }},
    };
    for (const auto& c : cases) {
        FakeAudioBackend server;
        c.setUp(server);
        EXPECT_EQ(startError(server), "No microphone failed (-1)") << c.name;
        // The input is turned down from the server's answers alone, before a stream is asked for,
        // and the connection used to ask is closed again.
        EXPECT_EQ(server.calls("record"), 0) << c.name;
        EXPECT_EQ(server.liveConnections(), 0) << c.name;
    }
}

TEST_F(MicrophoneTest, EachFailingStepCleansUpAndThrowsItsError) {
    // The calls stand in the order start() needs them, so each case fails one step later and
    // leaves more to undo.
    for (const auto& [call, error] : std::vector<std::pair<std::string, AudioError>>{
             {"connect", AudioError("pa_context_connect", 6)},
             {"serverInfo", AudioError("pa_context_get_server_info", 11)},
             {"source", AudioError("pa_context_get_source_info_by_name", 5)},
             {"record", AudioError("pa_stream_connect_record", 5)},
         }) {
        FakeAudioBackend server;
        server.failNext(call, error);
        EXPECT_EQ(startError(server), error.what());
        EXPECT_TRUE(server.openStreams().empty()) << call;
        EXPECT_EQ(server.liveConnections(), 0) << call;
    }
}

TEST_F(MicrophoneTest, RestartOnlyActsBetweenStartAndStop) {
    mic.restart();
    EXPECT_EQ(fake.totalCalls(), 0);
    mic.start();
    mic.stop();
    // Comparing the total number of calls is stricter than counting open streams: a restart that
    // connected and closed again would leave no stream but would still raise it.
    const int calls = fake.totalCalls();
    mic.restart();
    mic.stop();
    EXPECT_EQ(fake.totalCalls(), calls);
    EXPECT_TRUE(fake.openStreams().empty());
    EXPECT_EQ(fake.liveConnections(), 0);
}

TEST_F(MicrophoneTest, ANewDefaultInputAsksForARestartInItsFormat) {
    mic.start();
    const auto first = *openStream();
    // This change moves only the output and names the input already in use, so the two changes
    // together must give one callback, not two.
    fake.changeDefaults("speakers", "mic"); // nothing changed for the microphone
    fake.changeDefaults("headphones", "usb");
    ASSERT_TRUE(collected.waitFor([](const auto& c) { return c.deviceChangesSoFar() > 0; }));
    EXPECT_EQ(collected.deviceChangeCount(), 1);

    // The callback only asks; the owner's restart() is what opens the new default input.
    mic.restart();
    ASSERT_TRUE(openStream());
    EXPECT_NE(*openStream(), first);
    EXPECT_EQ(fake.stream(*openStream()).request.source, "usb");
    EXPECT_EQ(fake.stream(*openStream()).request.format, (platform::audio::SampleFormat{44100, 2}));
    EXPECT_TRUE(log.contains("mic: format 44100.0 Hz, 2 ch"));
    EXPECT_TRUE(log.contains("mic: restarted"));
    // Nothing was delivered to the first stream, so the collected samples hold this 500 Hz tone
    // alone and the check below measures the new stream.
    speak(*openStream(), 44100, 2, 500);
    ASSERT_TRUE(collected.waitForSamples(15800));
    EXPECT_NEAR(dominantFrequency(collected.allSamples(), 16000), 500.0, 3.0);
}

TEST_F(MicrophoneTest, AFailedRestartIsReportedAndALaterOneMayRecover) {
    mic.start();
    // Fails one call only, which is why the second restart below gets through. The error comes
    // back through onError and not as an exception out of restart(), unlike a failing start().
    fake.failNext("record", AudioError("pa_stream_connect_record", 5));
    mic.restart();
    ASSERT_TRUE(collected.waitFor([](const auto& c) { return !c.errorsSoFar().empty(); }));
    EXPECT_EQ(collected.allErrors(), (std::vector<std::string>{"pa_stream_connect_record failed (5)"}));
    EXPECT_TRUE(log.contains("mic: restart failed pa_stream_connect_record failed (5)"));
    EXPECT_TRUE(fake.openStreams().empty()) << "stays stopped";

    // A failed restart still counts as being between start and stop; otherwise this call would do
    // nothing, as it does after stop().
    mic.restart();
    ASSERT_TRUE(openStream());
    speak(*openStream(), 48000, 1, 300);
    EXPECT_TRUE(collected.waitForSamples(15800));
}

TEST_F(MicrophoneTest, AnInputThatGoesAwayAsksForARestart) {
    mic.start();
    // Only the stream ends here while the connection lives on, so the loss counts as a device
    // change the owner can answer with a restart, not as an error.
    fake.end(*openStream(), AudioError("record stream", 12));
    ASSERT_TRUE(collected.waitFor([](const auto& c) { return c.deviceChangesSoFar() == 1; }));
    EXPECT_TRUE(collected.allErrors().empty());
}

TEST_F(MicrophoneTest, ALostServerIsReportedOnceAndStopStaysSafe) {
    mic.start();
    fake.dropConnections(AudioError("sound server connection", 11));
    ASSERT_TRUE(collected.waitFor([](const auto& c) { return !c.errorsSoFar().empty(); }));
    EXPECT_EQ(collected.allErrors(), (std::vector<std::string>{"sound server connection failed (11)"}));

    // The owner's restart after the loss fails and says so; stopping twice stays quiet.
    mic.restart();
    // Two in total: one from the lost connection and one from this restart.
    ASSERT_TRUE(collected.waitFor([](const auto& c) { return c.errorsSoFar().size() == 2; }));
    mic.stop();
    mic.stop();
    EXPECT_EQ(fake.liveConnections(), 0);
}

TEST_F(MicrophoneTest, AccessIsRefusedOnlyByADenial) {
    EXPECT_TRUE(Microphone::requestAccess(fake));
    EXPECT_TRUE(fake.openStreams().empty()) << "the probe stream is closed again";

    // The third argument marks the error as a denial. The same two calls fail again below without
    // it, and access then counts as granted, so the flag decides and not the step that failed.
    fake.failNext("record", AudioError("pa_stream_connect_record", 1, true));
    EXPECT_FALSE(Microphone::requestAccess(fake));
    fake.failNext("connect", AudioError("pa_context_connect", 1, true));
    EXPECT_FALSE(Microphone::requestAccess(fake));
    // No server or no device is not a refusal: starting reports it.
    fake.failNext("connect", AudioError("pa_context_connect", 6));
    EXPECT_TRUE(Microphone::requestAccess(fake));
    fake.failNext("record", AudioError("pa_stream_connect_record", 5));
    EXPECT_TRUE(Microphone::requestAccess(fake));
}
