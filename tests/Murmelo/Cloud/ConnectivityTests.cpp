/*
 * Drives a connectivity flag through a fake monitor. The test keeps the monitor's control block,
 * so it can send reports before start, after it and once the owner is gone.
 */
#include "Murmelo/Cloud/Connectivity.h"
#include "support/FakeNetworkMonitor.h"

#include <gtest/gtest.h>

using murmelo::Connectivity;
using testsupport::FakeNetworkMonitor;

namespace {

TEST(Connectivity, StartsOnlineAndFollowsEveryReport) {
    auto control = std::make_shared<FakeNetworkMonitor::Control>();
    Connectivity connectivity(std::make_unique<FakeNetworkMonitor>(control));
    EXPECT_TRUE(connectivity.satisfied()); // before start
    control->report(false);                // nobody listens yet
    EXPECT_TRUE(connectivity.satisfied());

    connectivity.start();
    connectivity.start(); // once only
    EXPECT_EQ(control->starts, 1);
    EXPECT_TRUE(connectivity.satisfied()); // before the first report
    // The repeated false checks that a report without a change leaves the flag as it is.
    for (bool available : {false, true, false, false, true}) {
        control->report(available);
        EXPECT_EQ(connectivity.satisfied(), available);
    }
}

TEST(Connectivity, AReportAfterTheObjectIsGoneDoesNothing) {
    // The test holds its own share of the control, so a report can still be sent after the inner
    // scope has ended.
    auto control = std::make_shared<FakeNetworkMonitor::Control>();
    {
        Connectivity connectivity(std::make_unique<FakeNetworkMonitor>(control));
        connectivity.start();
    }
    control->report(false); // must not touch freed memory
    SUCCEED();
}

} // namespace
