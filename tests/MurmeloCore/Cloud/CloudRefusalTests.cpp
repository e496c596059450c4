/*
 * Checks how long a refusal by the cloud is remembered, whom it affects and how it steers the
 * choice between cloud and local model. CloudRefusals gets a clock and a log function from the
 * test, so time moves only when a test sets it and each log line can be compared. Refusals for
 * files only are tracked apart from those that also hold for live sessions. CloudStart::plan then
 * takes such a refusal as one of its inputs.
 */
#include "MurmeloCore/Cloud/CloudRefusal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

using namespace murmelo;
using namespace std::chrono;
using Date = CloudRefusal::Date;

namespace {

// 2025-03-01 14:05:09 UTC
const Date kStart = Date(seconds(1740837909));

// The two lambdas capture this, so a Memory must stay where it was built and not be copied or
// moved. The clock value and the lines are declared before refusals, so they exist before it and
// outlive it.
struct Memory {
    Date now = kStart;
    std::vector<std::string> lines;
    CloudRefusals refusals{[this] { return now; }, [this](std::string_view line) { lines.emplace_back(line); }};
    // Sets the time as an offset from kStart, not from the current value: at(50) followed by
    // at(620) means 620 seconds after the start.
    void at(double secondsAfterStart) { now = kStart + duration_cast<Date::duration>(duration<double>(secondsAfterStart)); }
};

TEST(CloudRefusal, OnlyCapacityAndUnavailableAreRememberedForTenMinutes) {
    EXPECT_EQ(CloudRefusal::heard(ErrorCode::capacity, kStart), (CloudRefusal{ErrorCode::capacity, kStart + seconds(600)}));
    EXPECT_EQ(CloudRefusal::heard(ErrorCode::cloudUnavailable, kStart)->until, kStart + seconds(600));
    // These codes produce no refusal at all, and neither does a missing code.
    for (auto code : {ErrorCode::network, ErrorCode::failed, ErrorCode::encoderFailed, ErrorCode::offline}) {
        EXPECT_FALSE(CloudRefusal::heard(code, kStart)) << rawValue(code);
    }
    EXPECT_FALSE(CloudRefusal::heard(std::nullopt, kStart));
}

TEST(CloudRefusals, ExpiryIsStrictAndLoggedOnce) {
    Memory m;
    // The second argument marks a refusal as files-only; false makes it hold for files and live
    // sessions alike.
    m.refusals.note(ErrorCode::capacity, false);
    ASSERT_EQ(m.lines, std::vector<std::string>{"cloud: capacity remembered until 2025-03-01 14:15:09 +0000"});
    m.at(599.9);
    EXPECT_EQ(m.refusals.activeForLive(), ErrorCode::capacity);
    EXPECT_EQ(m.refusals.activeForFiles(), ErrorCode::capacity);
    // At exactly 600 seconds the refusal is already over, as it holds only while now is before
    // until.
    m.at(600);
    EXPECT_FALSE(m.refusals.activeForLive());
    EXPECT_FALSE(m.refusals.activeForFiles());
}

// Both values of the files-only flag are tried, so neither path may store or log these codes.
TEST(CloudRefusals, IgnoredCodesChangeNothingAndLogNothing) {
    Memory m;
    m.refusals.note(ErrorCode::network, false);
    m.refusals.note(std::nullopt, true);
    m.refusals.note(ErrorCode::failed, true);
    EXPECT_TRUE(m.lines.empty());
    EXPECT_FALSE(m.refusals.activeForFiles());
}

// With the clock still, the second code would expire at the same moment as the first, so the
// stored one stays and no line is added.
TEST(CloudRefusals, TheLongerRefusalWinsAndTheStoredOneStaysOnATie) {
    Memory m;
    m.refusals.note(ErrorCode::capacity, false);
    m.refusals.note(ErrorCode::capacity, false); // same reading: unchanged, not logged
    m.refusals.note(ErrorCode::cloudUnavailable, false);
    EXPECT_EQ(m.lines.size(), 1u);
    EXPECT_EQ(m.refusals.activeForLive(), ErrorCode::capacity);

    // A refusal heard at 100 lasts until 700, which is later than the stored 600, so it replaces
    // the old one and is logged.
    m.at(100);
    m.refusals.note(ErrorCode::cloudUnavailable, false);
    ASSERT_EQ(m.lines.size(), 2u);
    EXPECT_EQ(m.lines[1], "cloud: cloud-unavailable remembered until 2025-03-01 14:16:49 +0000");
    // Past the first expiry but before the second, so an answer here proves that the replacement
    // took effect.
    m.at(650);
    EXPECT_EQ(m.refusals.activeForLive(), ErrorCode::cloudUnavailable); // t + 700

    // After expiry any code replaces the stored one.
    m.at(2000);
    m.refusals.note(ErrorCode::capacity, false);
    EXPECT_EQ(m.lines.size(), 3u);
    EXPECT_EQ(m.refusals.activeForLive(), ErrorCode::capacity);
}

// A files-only refusal must neither show up for live sessions nor overwrite the one they have.
// Files look at both and report the one that ends later.
TEST(CloudRefusals, FilesOnlyRefusalsKeepFilesAwayButNotLiveSessions) {
    Memory m;
    m.refusals.note(ErrorCode::cloudUnavailable, true);
    EXPECT_EQ(m.lines.back(), "cloud: cloud-unavailable remembered until 2025-03-01 14:15:09 +0000 (files only)");
    EXPECT_EQ(m.refusals.activeForFiles(), ErrorCode::cloudUnavailable);
    EXPECT_FALSE(m.refusals.activeForLive());

    // Live expires at t + 600, files-only at t + 650: files see the later one.
    Memory later;
    later.refusals.note(ErrorCode::capacity, false);
    later.at(50);
    later.refusals.note(ErrorCode::cloudUnavailable, true);
    EXPECT_EQ(later.refusals.activeForFiles(), ErrorCode::cloudUnavailable);
    EXPECT_EQ(later.refusals.activeForLive(), ErrorCode::capacity);
    // Between the two expiries, 600 and 650: the live refusal is gone while the files-only one
    // still holds.
    later.at(620);
    EXPECT_EQ(later.refusals.activeForFiles(), ErrorCode::cloudUnavailable);
    EXPECT_FALSE(later.refusals.activeForLive());

    // Equal expiries: the live one.
    Memory tie;
    tie.refusals.note(ErrorCode::capacity, false);
    tie.refusals.note(ErrorCode::cloudUnavailable, true);
    EXPECT_EQ(tie.refusals.activeForFiles(), ErrorCode::capacity);
}

TEST(CloudRefusals, ConcurrentNotesAndReadsAreWhole) {
    // Atomic because the log function can be called from several threads.
    std::atomic<int> lines{0};
    // The clock argument is left empty here, so this test does not control the time.
    CloudRefusals refusals({}, [&](std::string_view) { ++lines; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                // Threads 0 and 2 note files-only refusals, 1 and 3 general ones, and each thread
                // alternates the codes, so writes of both kinds mix with the reads.
                refusals.note(n % 2 ? ErrorCode::capacity : ErrorCode::cloudUnavailable, i % 2 == 0);
                static_cast<void>(refusals.activeForFiles());
                static_cast<void>(refusals.activeForLive());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(refusals.activeForLive().has_value());
    // Only a lower bound: how many notes count as longer than the stored one depends on how the
    // clock advances between them.
    EXPECT_GE(lines.load(), 2);
}

// Being offline decides first, whatever was refused. Online, a refusal matters only if the model
// is here to take over; without it the cloud is tried anyway. here() carries the reason, which is
// "offline" or the refusal's code.
TEST(CloudStart, PlanTable) {
    struct Case {
        bool online;
        bool modelHere;
        std::optional<ErrorCode> refused;
        CloudStart plan;
    };
    const std::vector<Case> cases = {
        {false, true, std::nullopt, CloudStart::here("offline")},
        {false, true, ErrorCode::capacity, CloudStart::here("offline")},
        {false, false, std::nullopt, CloudStart::offline()},
        {false, false, ErrorCode::capacity, CloudStart::offline()},
        {true, true, std::nullopt, CloudStart::cloud()},
        {true, false, std::nullopt, CloudStart::cloud()},
        {true, false, ErrorCode::capacity, CloudStart::cloud()},
        {true, true, ErrorCode::capacity, CloudStart::here("capacity")},
        {true, true, ErrorCode::cloudUnavailable, CloudStart::here("cloud-unavailable")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudStart::plan(c.online, c.modelHere, c.refused), c.plan)
            << c.online << c.modelHere << (c.refused ? rawValue(*c.refused) : "none");
    }
}

} // namespace
