/*
 * Checks the limiter that accepts or refuses requests by key and time, and the log line that
 * records a request's outcome. Times are passed in as seconds, so the window and the repeat gap
 * are tested without waiting.
 */
#include "MurmeloCore/Automation/AutomationLog.h"
#include "MurmeloCore/Automation/RateLimiter.h"

#include <gtest/gtest.h>

using namespace murmelo;

TEST(RateLimiter, FiveInTenSeconds) {
    RateLimiter limiter;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow("k" + std::to_string(i), i));
    EXPECT_FALSE(limiter.allow("k5", 9.9));
    EXPECT_TRUE(limiter.allow("k5", 10.0)); // the request of 0 s has left the window
    // The window now holds the requests of 1, 2, 3, 4 and 10 s. The one of 1 s leaves at 11.0 and
    // frees a place.
    EXPECT_FALSE(limiter.allow("k6", 10.5));
    EXPECT_TRUE(limiter.allow("k6", 11.0));
}

TEST(RateLimiter, RepeatGapAndRefusalsNotRecorded) {
    RateLimiter limiter;
    EXPECT_TRUE(limiter.allow("stop|", 0));
    EXPECT_TRUE(limiter.allow("show", 0.5));
    EXPECT_FALSE(limiter.allow("stop|", 1.0));
    EXPECT_FALSE(limiter.allow("stop|", 1.9));
    EXPECT_TRUE(limiter.allow("stop|", 2.0)); // counted from the accepted one at 0 s
    // The gap now runs from the request accepted at 2.0, so 3.9 is 1.9 s later and still too soon.
    EXPECT_FALSE(limiter.allow("stop|", 3.9));
    EXPECT_TRUE(limiter.allow("stop|", 4.0));

    // Refused requests do not fill the window either.
    RateLimiter full;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(full.allow("a" + std::to_string(i), 0));
    // These fall between 1 and 2.9 s. Had they been recorded, the request at 10 s would find a
    // full window.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(full.allow("b" + std::to_string(i), 1 + i * 0.1));
    EXPECT_TRUE(full.allow("c", 10));

    RateLimiter empty;
    // A first request passes with an empty key and a time far below zero.
    EXPECT_TRUE(empty.allow("", -1e9));
}

TEST(AutomationLog, Lines) {
    const CommandSender runner("com.apple.workflowkit.backgroundshortcutrunner", "Shortcuts", false, "apple");
    EXPECT_EQ(AutomationLog::line("stop", CommandSource::url(runner), AutomationLog::Outcome::run),
              "automation: stop from com.apple.workflowkit.backgroundshortcutrunner (run)");
    EXPECT_EQ(AutomationLog::line("link", CommandSource::url(std::nullopt), AutomationLog::Outcome::refused, "too long"),
              "automation: link from unknown (refused: too long)");
    EXPECT_EQ(AutomationLog::line("start Zoom", CommandSource::intent(), AutomationLog::Outcome::limited),
              "automation: start Zoom from Shortcuts action (limited)");
    // An empty detail still prints its colon, unlike a detail left out.
    EXPECT_EQ(AutomationLog::line("copy", CommandSource::intent(), AutomationLog::Outcome::ask, ""),
              "automation: copy from Shortcuts action (ask: )");
    EXPECT_EQ(fromRawValue<AutomationLog::Outcome>("limited"), AutomationLog::Outcome::limited);
    EXPECT_FALSE(fromRawValue<AutomationLog::Outcome>("Run"));
}
