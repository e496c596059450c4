/*
 * Drives the call radar on fake audio and hand-moved clocks, checking when it offers to record a
 * call and when it takes the offer back. A test sets the list of sounding applications, opens the
 * gate and starts the radar; advancing the loops then lets its timers, polls and change notices
 * run. Actions and log lines come back through callbacks into the rig. Work reaches the test only
 * when the loops are pumped or advanced, so each check follows such a step. One test uses real
 * child processes, and therefore real waiting as well.
 */
#include "RadarFakes.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using murmelo::RadarDetector;
using murmelo::RadarMode;
using murmelo::radar::CallRadar;
using radartest::FakeRadarAudio;

namespace {

// The callbacks capture this, so a rig has to stay where it was built and is neither copied nor
// moved. The radar gets its time from the loops, which makes a 60 s wait cost no real time.
struct RadarRig {
    explicit RadarRig(RadarMode mode = RadarMode::listeners) {
        audio = std::make_shared<FakeRadarAudio>();
        CallRadar::Services services;
        services.main = loops.main;
        services.queue = loops.queue;
        services.uptime = [this] { return loops.uptime(); };
        services.audio = audio;
        services.log = [this](std::string_view line) { lines.emplace_back(line); };
        radar = CallRadar::make(mode, services);
        radar->onAction = [this](const RadarDetector::Action& a) { actions.push_back(a); };
    }
    // Compares whole lines, so a changed wording counts as zero and not as a near match.
    int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }

    radartest::Loops loops;
    std::shared_ptr<FakeRadarAudio> audio;
    std::shared_ptr<CallRadar> radar;
    std::vector<std::string> lines;
    std::vector<RadarDetector::Action> actions;
};

TEST(CallRadar, StartTwiceWatchesOnceAndLogsOnce) {
    RadarRig rig;
    rig.radar->start();
    rig.radar->start();
    rig.loops.pump();
    // The second start must not open a second watch, which the single stop would then leave live.
    EXPECT_EQ(rig.audio->watchesMade, 1);
    EXPECT_EQ(rig.count("radar: on (listeners)"), 1);
    rig.radar->stop();
    rig.radar->stop();
    rig.loops.pump();
    EXPECT_EQ(rig.audio->watchesLive, 0);
    EXPECT_EQ(rig.count("radar: off"), 1);
}

TEST(CallRadar, MeetingOfferComesFromTheDeadlineTimerAndActionsReachTheMainLoop) {
    RadarRig rig;
    rig.audio->apps = {FakeRadarAudio::app("zoom", true, false, "Zoom")};
    rig.radar->setGate(true);
    rig.radar->start();
    rig.loops.pump();
    ASSERT_TRUE(rig.radar->armedDeadline());
    // For this application the microphone has to stay on for 3 s before an offer, so the timer is
    // armed 3 s from now.
    EXPECT_NEAR(*rig.radar->armedDeadline() - rig.loops.uptime(), 3, 1e-6);
    // Actions wait for the main loop.
    rig.loops.queue->advance(std::chrono::milliseconds(3100));
    EXPECT_TRUE(rig.actions.empty());
    rig.loops.pump();
    ASSERT_EQ(rig.actions.size(), 1u);
    // The sound server's id "zoom" comes out as the catalogue id "us.zoom.xos", in actions and log
    // lines alike.
    EXPECT_EQ(rig.actions[0], RadarDetector::Action::offer("us.zoom.xos"));
    EXPECT_EQ(rig.count("radar: us.zoom.xos microphone on"), 1);
}

TEST(CallRadar, PollingNeverArmsADeadlineAndTheNextPollSeesTheThreshold) {
    RadarRig rig(RadarMode::polling);
    rig.audio->apps = {FakeRadarAudio::app("us.zoom.Zoom", true, false)};
    rig.radar->setGate(true);
    rig.radar->start();
    rig.loops.pump();
    EXPECT_EQ(rig.audio->watchesMade, 0);
    // Four steps of 1 s pass the 3 s threshold with a poll to spare. The deadline is checked
    // before each step, since in polling mode the polls alone must notice the time.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(rig.radar->armedDeadline());
        rig.loops.advance(1);
    }
    ASSERT_EQ(rig.actions.size(), 1u);
    EXPECT_EQ(rig.actions[0].id, "us.zoom.xos");
    // The 60 s timeout is noticed by a poll.
    rig.loops.advance(61);
    EXPECT_EQ(rig.actions.back(), RadarDetector::Action::withdraw("us.zoom.xos"));
    EXPECT_FALSE(rig.radar->armedDeadline());
}

TEST(CallRadar, LinuxIdsOfOneAppAreMergedIntoItsRow) {
    RadarRig rig;
    // The microphone under one id, the speaker under the other: one browser call.
    rig.audio->apps = {FakeRadarAudio::app("firefox", true, false), FakeRadarAudio::app("org.mozilla.firefox", false, true),
                       FakeRadarAudio::app("vlc", true, true)};
    rig.radar->setGate(true);
    rig.radar->start();
    rig.loops.pump();
    // The browser waits 8 s, where the meeting application above waits 3 s.
    EXPECT_NEAR(*rig.radar->armedDeadline() - rig.loops.uptime(), 8, 1e-6);
    rig.loops.advance(8.1);
    ASSERT_EQ(rig.actions.size(), 1u);
    EXPECT_EQ(rig.actions[0], RadarDetector::Action::offer("org.mozilla.firefox"));
    EXPECT_EQ(rig.count("radar: org.mozilla.firefox microphone on"), 1);
    // The player uses both microphone and speaker and still gets no line: an id outside the
    // catalogue is ignored.
    EXPECT_EQ(rig.count("radar: vlc microphone on"), 0);
}

TEST(CallRadar, ClosingTheGateWithdrawsAtOnce) {
    RadarRig rig;
    rig.audio->apps = {FakeRadarAudio::app("zoom", true, true)};
    rig.radar->setGate(true);
    rig.radar->start();
    rig.loops.advance(3.1);
    ASSERT_EQ(rig.actions.size(), 1u);
    // No time is advanced after this, only the loops are pumped, so the withdrawal cannot come
    // from a timer or a sweep.
    rig.radar->setGate(false);
    rig.loops.pump();
    ASSERT_EQ(rig.actions.size(), 2u);
    EXPECT_EQ(rig.actions[1], RadarDetector::Action::withdraw("us.zoom.xos"));
}

TEST(CallRadar, ABurstOfChangesCostsOneEvaluation) {
    RadarRig rig;
    rig.radar->start();
    rig.loops.pump();
    // The start has already read the list, so the checks below count from here and not from zero.
    int before = rig.audio->reads;
    for (int i = 0; i < 5; ++i) rig.audio->changed();
    rig.loops.pump();
    // A change only schedules a read; with the clock standing still nothing is read yet. After
    // 0.25 s the five changes have cost a single read.
    EXPECT_EQ(rig.audio->reads, before);
    rig.loops.advance(0.25);
    EXPECT_EQ(rig.audio->reads, before + 1);
    // The sweep reads again without any change.
    rig.loops.advance(30);
    EXPECT_EQ(rig.audio->reads, before + 2);
}

TEST(CallRadar, MicrophoneLinesAndTheirMemoryAcrossStopAndStart) {
    RadarRig rig(RadarMode::polling);
    // First seen with the microphone off: no line.
    rig.audio->apps = {FakeRadarAudio::app("zoom", false, true)};
    rig.radar->start();
    rig.loops.pump();
    EXPECT_EQ(rig.count("radar: us.zoom.xos microphone off"), 0);
    rig.audio->apps = {FakeRadarAudio::app("zoom", true, true)};
    rig.loops.advance(1);
    // An application that vanishes from the list counts as one whose microphone went off.
    rig.audio->apps = {};
    rig.loops.advance(1);
    EXPECT_EQ(rig.count("radar: us.zoom.xos microphone on"), 1);
    EXPECT_EQ(rig.count("radar: us.zoom.xos microphone off"), 1);
    // Kept on across a stop and a start: the line comes again.
    rig.audio->apps = {FakeRadarAudio::app("zoom", true, true)};
    rig.loops.advance(1);
    rig.radar->stop();
    rig.radar->start();
    rig.loops.pump();
    // Three lines in all: one from the first switch-on, one after the application came back, and
    // one after the restart, which forgets what was logged before.
    EXPECT_EQ(rig.count("radar: us.zoom.xos microphone on"), 3);
}

TEST(CallRadar, StoppingForgetsTheOfferAndNothingRunsAfterwards) {
    RadarRig rig;
    rig.audio->apps = {FakeRadarAudio::app("zoom", true, false)};
    rig.radar->setGate(true);
    rig.radar->start();
    rig.loops.advance(3.1);
    ASSERT_EQ(rig.actions.size(), 1u);
    rig.radar->stop();
    rig.loops.pump();
    // Taken after the pump, so that whatever stop had queued is already counted.
    int reads = rig.audio->reads;
    // 120 s is longer than both the 30 s sweep and the 60 s offer timeout, so a timer left armed
    // would show up as a read or an action.
    rig.loops.advance(120);
    EXPECT_EQ(rig.audio->reads, reads);
    // Stopping drops the offer silently: the only action is still the offer, with no withdrawal
    // after it.
    EXPECT_EQ(rig.actions.size(), 1u);
    // A fresh detector: a new start offers again after the wait.
    rig.radar->start();
    rig.loops.advance(3.1);
    EXPECT_EQ(rig.actions.size(), 2u);
}

TEST(CallRadar, AQuitAppEndsItsOfferOnlyWhenInTheCatalogue) {
    RadarRig rig;
    rig.audio->apps = {FakeRadarAudio::app("zoom", true, false)};
    rig.radar->setGate(true);
    rig.radar->start();
    rig.loops.advance(3.1);
    rig.radar->terminated("vlc");
    rig.loops.pump();
    EXPECT_EQ(rig.actions.size(), 1u);
    // The name given here differs in case from the listed "zoom" and still resolves to the same
    // catalogue entry.
    rig.radar->terminated("Zoom");
    rig.loops.pump();
    ASSERT_EQ(rig.actions.size(), 2u);
    EXPECT_EQ(rig.actions[1], RadarDetector::Action::withdraw("us.zoom.xos"));
}

// The desktop tells nobody that an application quit: the radar watches its streams' processes.
TEST(CallRadar, AnAppQuitsWhenTheLastProcessOfItsStreamsEnds) {
    RadarRig rig;
    // Real processes are needed because the radar watches process ids. They sleep far longer than
    // the test lasts, so they end only when stopped here.
    testsupport::audio::ChildProcess main({"sleep", "600"}), helper({"sleep", "600"});
    auto zoom = FakeRadarAudio::app("zoom", true, false);
    zoom.processes = {main.pid()};
    // The second stream has another id of the same application, so both process ids belong to one
    // row.
    auto zoomHelper = FakeRadarAudio::app("us.zoom.xos", false, true);
    zoomHelper.processes = {helper.pid()};
    rig.audio->apps = {zoom, zoomHelper};
    rig.radar->setGate(true);
    rig.radar->start();
    rig.loops.advance(3.1);
    ASSERT_EQ(rig.actions.size(), 1u);
    // Waits for the watch's thread (a few milliseconds) up to `tries` × 5 ms.
    auto settle = [&](size_t actions, int tries) {
        for (int i = 0; i < tries && rig.actions.size() < actions; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            rig.loops.pump();
        }
    };
    helper.stop(9);
    // Asks for a second action that must not come, so the full 40 × 5 ms, 200 ms, pass: the main
    // process still lives and the offer stands.
    settle(2, 40);
    EXPECT_EQ(rig.actions.size(), 1u);
    main.stop(9);
    // Now the action is expected, so the limit is a generous 2000 × 5 ms, 10 s, and is normally
    // left early.
    settle(2, 2000);
    ASSERT_EQ(rig.actions.size(), 2u);
    EXPECT_EQ(rig.actions[1], RadarDetector::Action::withdraw("us.zoom.xos"));
}

} // namespace
