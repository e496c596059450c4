/*
 * Checks what a start that waits for its app does at a given moment: start, keep waiting or give
 * up. The running apps and the time are passed in, so the test needs no real clock.
 */
#include "MurmeloCore/Automation/PendingStart.h"

#include <gtest/gtest.h>

using namespace murmelo;
using Step = PendingStart::Step;

TEST(PendingStart, Steps) {
    const PendingStart pending{*AppAliases::waitTarget("teams", {}), true, "Notes", CommandSource::intent(), 1000};
    const std::vector<AppAliases::App> both = {{"com.microsoft.teams", "Teams classic"},
                                               {"COM.MICROSOFT.TEAMS2", "Microsoft Teams"}};
    struct Case {
        std::vector<AppAliases::App> apps;
        double at;
        Step step;
    };
    // The wait began at 1000 and lasts 120 s, so 1119.9 still waits and 1120 gives up. A matching
    // app wins even at 1500. With both Teams apps running, the second is picked and its identifier
    // keeps its case.
    const Case cases[] = {
        {both, 1001, Step::start("COM.MICROSOFT.TEAMS2")},
        {{{"com.other", "Other"}}, 1119.9, Step::wait()},
        {{}, 1119.9, Step::wait()},
        {{}, 1120, Step::giveUp()},
        {{{"com.microsoft.teams", "Teams"}}, 1120, Step::start("com.microsoft.teams")},
        {{{"com.microsoft.teams", "Teams"}}, 1500, Step::start("com.microsoft.teams")},
        {{{"teams-for-linux", "Teams for Linux"}}, 1010, Step::start("teams-for-linux")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pending.step(c.apps, c.at), c.step) << c.at;
    }
    EXPECT_EQ(PendingStart::interval, 2);
    EXPECT_EQ(PendingStart::limit, 120);
}
