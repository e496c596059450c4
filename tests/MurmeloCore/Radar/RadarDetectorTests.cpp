/*
 * Replays timed sequences of audio observations against the detector that decides when to offer a
 * call, withdraw the offer or report the call's end. A scenario is a list of steps, which run
 * applies in order to one detector, comparing the returned actions and the next deadline after
 * each. State carries over, so the numbers in a step follow from the steps before it. Times are
 * plain seconds handed in by the caller, so no test has to sleep. The last two tests call the
 * detector directly to look at its accessors and at a table of their own.
 */
#include "MurmeloCore/Radar/RadarDetector.h"

#include <gtest/gtest.h>

#include <ostream>

namespace murmelo {
// Readable failures: "offer(us.zoom.xos)".
void PrintTo(const RadarDetector::Action& a, std::ostream* os) {
    // Indexed by the numeric value of the kind, so the order must match the enum. A kind added
    // there without a name here would read past the end.
    static constexpr const char* names[] = {"offer", "withdraw", "callEnded"};
    *os << names[static_cast<int>(a.kind)] << "(" << a.id << ")";
}
} // namespace murmelo

using namespace murmelo;

namespace {

using Act = RadarDetector::Action;
using Seen = std::map<std::string, RadarDetector::Activity>;
using Deadline = std::optional<double>;
// The first flag is the microphone, the second the output. An application listed as off and one
// left out of the observation both count as silent: either starts the same 5 s grace of an open
// offer.
constexpr RadarDetector::Activity mic{true, false};
constexpr RadarDetector::Activity out{false, true};
constexpr RadarDetector::Activity off{false, false};
constexpr Deadline none;

const std::string zoom = "us.zoom.xos";
const std::string facetime = "com.apple.FaceTime";
const std::string teams = "com.microsoft.teams2";
const std::string chrome = "com.google.Chrome";

// One call on the detector at time `at`, the actions it must return, and nextDeadline(at) afterwards.
struct Step {
    // Only update and quit return actions. For the others the expected list stays empty.
    enum class Op { update, accept, decline, ended, quit, track };
    Op op = Op::update;
    double at = 0;
    Seen seen{};
    bool gate = true;
    std::string id{};
    std::vector<Act> actions{};
    Deadline deadline{};
};

// These helpers fill Step by position, so a field added or moved there has to be followed in each
// of them.
Step see(double at, Seen seen, std::vector<Act> actions, Deadline deadline) {
    return {Step::Op::update, at, std::move(seen), true, {}, std::move(actions), deadline};
}
Step seeClosed(double at, Seen seen, std::vector<Act> actions, Deadline deadline) {
    return {Step::Op::update, at, std::move(seen), false, {}, std::move(actions), deadline};
}
Step accept(double at, std::string id, Deadline deadline) { return {Step::Op::accept, at, {}, true, id, {}, deadline}; }
Step decline(double at, std::string id, Deadline deadline) { return {Step::Op::decline, at, {}, true, id, {}, deadline}; }
Step ended(double at, Deadline deadline) { return {Step::Op::ended, at, {}, true, {}, {}, deadline}; }
Step quit(double at, std::string id, std::vector<Act> actions, Deadline deadline) {
    return {Step::Op::quit, at, {}, true, id, std::move(actions), deadline};
}
// The detector's track call takes no time. The one given here serves only to ask for the deadline
// afterwards.
Step track(double at, std::string id, Deadline deadline) { return {Step::Op::track, at, {}, true, id, {}, deadline}; }

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

void run(const Scenario& scenario) {
    // One detector lives through the whole scenario, and a new one is made for the next, so no
    // cooldown or snooze leaks between them.
    RadarDetector detector(CallApps::all());
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        // Without the trace a failure would point only at the shared checks below, not at the
        // scenario and step. Steps are counted from 1.
        SCOPED_TRACE(testing::Message() << scenario.name << ", step " << i + 1 << " at " << step.at);
        std::vector<Act> actions;
        switch (step.op) {
        case Step::Op::update: actions = detector.update(step.at, step.seen, step.gate); break;
        case Step::Op::accept: detector.answer(step.id, true, step.at); break;
        case Step::Op::decline: detector.answer(step.id, false, step.at); break;
        case Step::Op::ended: detector.sessionEnded(step.at); break;
        case Step::Op::quit: actions = detector.terminated(step.id, step.at); break;
        case Step::Op::track: detector.track(step.id); break;
        }
        EXPECT_EQ(actions, step.actions);
        // Asked at the time of the step itself, so a deadline that falls exactly on it is no
        // longer reported.
        EXPECT_EQ(detector.nextDeadline(step.at), step.deadline);
    }
}

} // namespace

// The wait runs from the first observation with the microphone on and includes its end: seen at
// 100, a meeting app is offered at 103, not at 102.9. The offer then stands for 60 s, hence the
// deadline 163.
TEST(RadarDetector, OffersAfterTheWaitOfTheKind) {
    // Only one offer is open at a time. With zoom on since 100 and facetime since 101, both are
    // due at 104, but zoom has held longer. Facetime's own deadline, 104, is past when zoom is
    // declined at 111, so there is no deadline until the update at 112 offers it. On equal times
    // "com..." sorts before "us...". The Linux id "zoom" is ignored too: ids must arrive in the
    // catalogue's own form.
    for (const Scenario& s : std::initializer_list<Scenario>{
             {"meeting app at exactly 3 s",
              {see(100, {{zoom, mic}}, {}, 103), see(102.9, {{zoom, mic}}, {}, 103),
               see(103, {{zoom, mic}}, {Act::offer(zoom)}, 163)}},
             {"browser at 8 s, not at 7.9 s",
              {see(50, {{chrome, mic}}, {}, 58), see(57.9, {{chrome, mic}}, {}, 58),
               see(58, {{chrome, mic}}, {Act::offer(chrome)}, 118)}},
             {"output alone is no reason to offer", {see(0, {{zoom, out}}, {}, none), see(30, {{zoom, out}}, {}, none)}},
             {"the longest holder first, nobody else while an offer is open; after a decline the other "
              "waits for the next observation (its deadline has passed)",
              {see(100, {{zoom, mic}}, {}, 103), see(101, {{zoom, mic}, {facetime, mic}}, {}, 103),
               see(104, {{zoom, mic}, {facetime, mic}}, {Act::offer(zoom)}, 164),
               see(110, {{zoom, mic}, {facetime, mic}}, {}, 164), decline(111, zoom, none),
               see(112, {{zoom, mic}, {facetime, mic}}, {Act::offer(facetime)}, 172)}},
             {"equal times: the smaller id",
              {see(10, {{zoom, mic}, {facetime, mic}}, {}, 13),
               see(13, {{zoom, mic}, {facetime, mic}}, {Act::offer(facetime)}, 73)}},
             {"ids outside the catalogue are ignored and never remembered",
              {see(0, {{"org.example.Player", mic}, {"com.apple.webkit", mic}, {"zoom", mic}}, {}, none),
               see(100, {{"org.example.Player", mic}, {"com.apple.webkit", mic}, {"zoom", mic}}, {}, none)}},
         }) {
        run(s);
    }
}

// An offer made at 20 lapses at 80, and the cooldown of 600 s then runs to 680. While the
// application is absent there is no deadline. When it returns at 300, its wait would end at 303,
// but the later 680 counts.
TEST(RadarDetector, WithdrawsOffers) {
    // A closed gate withdraws without a cooldown, and the holding time goes on counting: zoom, on
    // since 0, is offered again as soon as the gate opens at 11. Silence gets 5 s of grace: off at
    // 10 moves the deadline from 63 to 15. Back on at 14, the offer keeps its old end of 63 and
    // gains no time.
    for (const Scenario& s : std::initializer_list<Scenario>{
             {"unanswered for 60 s, then 600 s of cooldown",
              {see(17, {{zoom, mic}}, {}, 20), see(20, {{zoom, mic}}, {Act::offer(zoom)}, 80),
               see(79.9, {{zoom, mic}}, {}, 80), see(80, {{zoom, mic}}, {Act::withdraw(zoom)}, 680),
               see(679.9, {{zoom, mic}}, {}, 680), see(680, {{zoom, mic}}, {Act::offer(zoom)}, 740)}},
             {"a cooling-down application stays remembered while absent",
              {see(17, {{zoom, mic}}, {}, 20), see(20, {{zoom, mic}}, {Act::offer(zoom)}, 80),
               see(80, {{zoom, mic}}, {Act::withdraw(zoom)}, 680), see(100, {}, {}, none),
               see(300, {{zoom, mic}}, {}, 680), see(303, {{zoom, mic}}, {}, 680),
               see(680, {{zoom, mic}}, {Act::offer(zoom)}, 740)}},
             {"a timed-out offer makes way for the next holder in the same update",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}, {facetime, mic}}, {Act::offer(zoom)}, 63),
               see(63, {{zoom, mic}, {facetime, mic}}, {Act::withdraw(zoom), Act::offer(facetime)}, 123)}},
             {"the gate closes with the microphone still on; no candidate deadline while closed",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63),
               seeClosed(4, {{zoom, mic}}, {Act::withdraw(zoom)}, none), seeClosed(10, {{zoom, mic}}, {}, none),
               see(11, {{zoom, mic}}, {Act::offer(zoom)}, 71)}},
             {"microphone off for 5 s",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63),
               see(10, {{zoom, off}}, {}, 15), see(14.9, {{zoom, off}}, {}, 15),
               see(15, {{zoom, off}}, {Act::withdraw(zoom)}, none), see(16, {}, {}, none)}},
             {"microphone off for 4 s and on again keeps the offer",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), see(10, {}, {}, 15),
               see(14, {{zoom, mic}}, {}, 63), see(20, {{zoom, mic}}, {}, 63)}},
         }) {
        run(s);
    }
}

// A tracked call ends after 15 s of quiet, counted from the first quiet observation: 20 gives 35,
// the microphone at 30 clears it, and quiet at 40 gives 55. Output keeps a meeting app's call
// alive, but not a browser's, which may be playing anything.
TEST(RadarDetector, TracksAndEndsCalls) {
    // No offer is made or timed while a call is tracked. Facetime, on since 5, is offered only at
    // 25, in the update that ends zoom's call. In the scenario with three actions, teams is
    // tracked at 4, but its quiet starts with the update at 48 and ends at 63, just when zoom's
    // offer from 3 times out. The order of the actions matters, as ending and withdrawing make
    // room for the new offer.
    for (const Scenario& s : std::initializer_list<Scenario>{
             {"a meeting app's output keeps its call; 15 s of quiet end it",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), accept(4, zoom, none),
               see(10, {{zoom, out}}, {}, none), see(20, {}, {}, 35), see(30, {{zoom, mic}}, {}, none),
               see(40, {}, {}, 55), see(54.9, {}, {}, 55), see(55, {}, {Act::callEnded(zoom)}, none)}},
             {"a browser's output alone counts as quiet",
              {see(0, {{chrome, mic}}, {}, 8), see(8, {{chrome, mic}}, {Act::offer(chrome)}, 68),
               accept(9, chrome, none), see(10, {{chrome, out}}, {}, 25), see(24, {{chrome, out}}, {}, 25),
               see(25, {{chrome, out}}, {Act::callEnded(chrome)}, none)}},
             {"a call ends and another holder is offered in the same update",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), accept(4, zoom, none),
               see(5, {{zoom, mic}, {facetime, mic}}, {}, none), see(10, {{facetime, mic}}, {}, 25),
               see(25, {{facetime, mic}}, {Act::callEnded(zoom), Act::offer(facetime)}, 85)}},
             {"callEnded, withdraw and offer in that order",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), track(4, teams, 63),
               see(48, {{zoom, mic}, {facetime, mic}}, {}, 63),
               see(63, {{zoom, mic}, {facetime, mic}},
                   {Act::callEnded(teams), Act::withdraw(zoom), Act::offer(facetime)}, 123)}},
             {"a call tracked without an offer, its application never seen",
              {track(0, facetime, none), see(1, {}, {}, 16), see(16, {}, {Act::callEnded(facetime)}, none)}},
         }) {
        run(s);
    }
}

// A snoozed application is not offered again until its microphone has been off for 60 s without a
// break. Off at 20 would release it at 80, but being on at 79 drops that count; off at 90 releases
// it at 150. After that the normal wait applies: on at 151, offered at 154.
TEST(RadarDetector, SnoozesAfterADeclineOrASession) {
    // If the microphone was already off when the user declined, the count starts there: off at 4
    // and declined at 6 gives 64, not 66. A session end snoozes each holder on its own: teams,
    // gone at 20, is free at 80 and offered at 84, while zoom never let go and stays snoozed.
    for (const Scenario& s : std::initializer_list<Scenario>{
             {"declined with the microphone on; 59 s off keeps the snooze, 60 s off ends it",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), decline(5, zoom, none),
               see(10, {{zoom, mic}}, {}, none), see(20, {{zoom, off}}, {}, 80), see(79, {{zoom, mic}}, {}, none),
               see(90, {}, {}, 150), see(149.9, {}, {}, 150), see(150, {}, {}, none),
               see(151, {{zoom, mic}}, {}, 154), see(154, {{zoom, mic}}, {Act::offer(zoom)}, 214)}},
             {"declined after the microphone went off: the release counts from the off time",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), see(4, {}, {}, 9),
               decline(6, zoom, 64), see(63.9, {}, {}, 64), see(64, {}, {}, none),
               see(65, {{zoom, mic}}, {}, 68)}},
             {"a session end snoozes every holder until it has released for 60 s",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), accept(4, zoom, none),
               see(5, {{zoom, mic}, {teams, mic}}, {}, none), ended(6, none),
               see(10, {{zoom, mic}, {teams, mic}}, {}, none), see(20, {{zoom, mic}}, {}, 80),
               see(80, {{zoom, mic}}, {}, none), see(81, {{zoom, mic}, {teams, mic}}, {}, 84),
               see(84, {{zoom, mic}, {teams, mic}}, {Act::offer(teams)}, 144)}},
         }) {
        run(s);
    }
}

// Quitting wipes what is remembered of an application and acts at once, without the 5 s grace of
// an offer or the 15 s of quiet of a call. Zoom first seen at 0 and quit at 1 is due at 5 when
// seen again at 2, not at 3. A cooldown to 680 goes the same way: seen at 82, it is due at 85.
TEST(RadarDetector, QuittingApplications) {
    for (const Scenario& s : std::initializer_list<Scenario>{
             {"neither tracked nor offered: no actions, its times start afresh",
              {see(0, {{zoom, mic}}, {}, 3), quit(1, zoom, {}, none), see(2, {{zoom, mic}}, {}, 5),
               see(3, {{zoom, mic}}, {}, 5), see(5, {{zoom, mic}}, {Act::offer(zoom)}, 65)}},
             {"offered",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63),
               quit(4, zoom, {Act::withdraw(zoom)}, none)}},
             {"tracked",
              {see(0, {{zoom, mic}}, {}, 3), see(3, {{zoom, mic}}, {Act::offer(zoom)}, 63), accept(4, zoom, none),
               quit(5, zoom, {Act::callEnded(zoom)}, none), see(6, {}, {}, none)}},
             {"a quit forgets a cooldown too",
              {see(17, {{zoom, mic}}, {}, 20), see(20, {{zoom, mic}}, {Act::offer(zoom)}, 80),
               see(80, {{zoom, mic}}, {Act::withdraw(zoom)}, 680), quit(81, zoom, {}, none),
               see(82, {{zoom, mic}}, {}, 85), see(85, {{zoom, mic}}, {Act::offer(zoom)}, 145)}},
         }) {
        run(s);
    }
}

TEST(RadarDetector, DeadlinesLieStrictlyAhead) {
    RadarDetector detector(CallApps::all());
    // With nothing observed there is no deadline, whatever time is asked about.
    EXPECT_EQ(detector.nextDeadline(0), none);
    EXPECT_EQ(detector.nextDeadline(-1e9), none);
    EXPECT_FALSE(detector.needsTicks());
    EXPECT_FALSE(detector.offer());
    EXPECT_FALSE(detector.tracked());

    detector.update(100, {{zoom, mic}}, true);
    // The wait of 3 s is running, so time alone can change the outcome.
    EXPECT_TRUE(detector.needsTicks());
    EXPECT_EQ(detector.nextDeadline(102), 103);
    EXPECT_EQ(detector.nextDeadline(103), none); // equal to the argument
    EXPECT_EQ(detector.nextDeadline(200), none);

    detector.update(103, {{zoom, mic}}, true);
    // The offer keeps the time it was made, from which its 60 s are counted.
    EXPECT_EQ(detector.offer(), (RadarDetector::Offer{zoom, 103}));
    detector.answer(zoom, true, 104);
    EXPECT_FALSE(detector.offer());
    EXPECT_EQ(detector.tracked(), zoom);
    EXPECT_FALSE(detector.needsTicks()); // the microphone is on: nothing to time
    // Ending the session drops the tracked call at once, although the microphone was last seen on.
    detector.sessionEnded(105);
    EXPECT_FALSE(detector.tracked());
}

// The wait tells which row won: 3 s for a meeting, where the browser row would give 8.
TEST(RadarDetector, FirstRowOfARepeatedIdGivesTheKind) {
    RadarDetector detector({{"x", std::nullopt, CallKind::meeting}, {"x", std::nullopt, CallKind::browser}});
    detector.update(0, {{"x", mic}}, true);
    EXPECT_EQ(detector.nextDeadline(0), 3);
}
