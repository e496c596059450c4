/*
 * Checks that an OutputKeeper holds a recording of the default output's monitor open between start
 * and stop, opens none when the server is PipeWire, and leaves nothing behind when a step of
 * start() fails. Each test prepares the fake server's answers, runs the keeper and counts what is
 * still open.
 */
#include "Murmelo/Live/OutputKeeper.h"

#include "support/FakeAudioServer.h"

#include <gtest/gtest.h>

using namespace murmelo;
using platform::audio::AudioError;
using testsupport::audio::FakeAudioBackend;

TEST(OutputKeeper, RecordsTheDefaultOutputsMonitorWhileItRuns) {
    FakeAudioBackend fake;
    fake.info.defaultSink = "headphones";
    OutputKeeper keeper(fake);
    keeper.start();
    ASSERT_EQ(fake.openStreams().size(), 1u);
    const auto s = fake.stream(fake.openStreams()[0]);
    // The source is requested by number, as text: "1" goes with "headphones", whose 44100 Hz
    // stereo format is used too.
    EXPECT_EQ(s.request.source, "1");
    EXPECT_EQ(s.request.format, (platform::audio::SampleFormat{44100, 2}));
    fake.deliver(fake.openStreams()[0], std::vector<float>(882, 0.5f)); // thrown away
    keeper.stop();
    keeper.stop();
    EXPECT_TRUE(fake.openStreams().empty());
    EXPECT_EQ(fake.liveConnections(), 0);
}

TEST(OutputKeeper, OpensNothingOnPipeWire) {
    FakeAudioBackend fake;
    // PipeWire is recognised by the name the server reports.
    fake.info.name = "PulseAudio (on PipeWire 0.3.65)";
    OutputKeeper keeper(fake);
    keeper.start();
    EXPECT_EQ(fake.calls("record"), 0);
    EXPECT_EQ(fake.liveConnections(), 0);
}

TEST(OutputKeeper, AFailingStepCleansUp) {
    for (const char* call : {"connect", "serverInfo", "sink", "record"}) {
        FakeAudioBackend fake;
        fake.failNext(call, AudioError(call, 5));
        OutputKeeper keeper(fake);
        EXPECT_THROW(keeper.start(), CoreAudioError) << call;
        EXPECT_TRUE(fake.openStreams().empty()) << call;
        EXPECT_EQ(fake.liveConnections(), 0) << call;
    }
}
