#include "MurmeloCore/Shared/LastSession.h"
#include "MurmeloCore/Shared/SessionCues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using murmelo::LastSession;
using murmelo::SessionCues;
using nlohmann::json;
using Cue = SessionCues::Cue;

TEST(LastSession, Lifecycle) {
    LastSession last;
    EXPECT_EQ(last.json(), json::parse(R"({"lastAppName":null,"lastEndedAt":null})"));

    auto at = LastSession::Date(std::chrono::milliseconds(1500));
    last.idle(at, true); // no name yet
    EXPECT_FALSE(last.endedAt);
    last.live("Zoom");
    last.idle(at, false);
    EXPECT_FALSE(last.endedAt);
    last.idle(at, true);
    EXPECT_EQ(last.json(), json::parse(R"({"lastAppName":"Zoom","lastEndedAt":1500.0})"));

    last.idle(LastSession::Date(std::chrono::microseconds(2000250)), true);
    EXPECT_DOUBLE_EQ(last.json()["lastEndedAt"].get<double>(), 2000.25); // not rounded

    last.live("Chrome");
    EXPECT_FALSE(last.endedAt);
    EXPECT_EQ(last.json()["lastAppName"], "Chrome");
    last.started();
    EXPECT_EQ(last, LastSession());
}

TEST(SessionCues, CueTable) {
    struct Step { const char* from; const char* to; std::optional<Cue> cue; };
    auto run = [](std::initializer_list<Step> steps) {
        SessionCues cues;
        for (const auto& step : steps) {
            EXPECT_EQ(cues.cue(step.from, step.to), step.cue) << step.from << " -> " << step.to;
        }
    };
    // A session that goes live and is stopped.
    run({{"idle", "starting", {}}, {"starting", "live", Cue::start}, {"live", "live", {}},
         {"live", "stopping", {}}, {"stopping", "idle", Cue::stop}, {"stopping", "idle", {}}});
    // A failed start, then a stop of a session that never went live.
    run({{"idle", "starting", {}}, {"starting", "idle", {}}, {"idle", "stopping", {}}, {"stopping", "idle", {}}});
    // Live straight to idle clears the memory: a later stopping-to-idle is silent.
    run({{"starting", "live", Cue::start}, {"live", "idle", {}}, {"stopping", "idle", {}}});
    // Any state into live other than live itself cues a start.
    run({{"stopping", "live", Cue::start}, {"idle", "live", Cue::start}});
    EXPECT_EQ(murmelo::rawValue(Cue::start), "start");
    EXPECT_EQ(murmelo::rawValue(Cue::stop), "stop");
}

TEST(SessionCues, CountsOnlyRealStarts) {
    EXPECT_TRUE(SessionCues::countsUse("starting", "live"));
    EXPECT_FALSE(SessionCues::countsUse("idle", "live"));
    EXPECT_FALSE(SessionCues::countsUse("stopping", "live"));
    EXPECT_FALSE(SessionCues::countsUse("live", "live"));
    EXPECT_FALSE(SessionCues::countsUse("starting", "idle"));
}
