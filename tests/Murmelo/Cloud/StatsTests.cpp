/*
 * Sends usage counts to the loopback server while the test controls the date and the main loop.
 * Replies are handled in `loop.run` and retry timers go off in `loop.fire`, so the date can change
 * while a request is in flight or before a retry. The tests compare the bodies that arrive, the
 * log lines and what stays in the defaults, for the daily count, a day of use and single features.
 */
#include "Murmelo/Cloud/Stats.h"
#include "support/CloudFixture.h"
#include "support/FakeMainLoop.h"

#include <gtest/gtest.h>

using namespace murmelo;
using json = nlohmann::json;
using testsupport::HttpResponse;
using testsupport::LoopbackBackend;
using Lines = std::vector<std::string>;

namespace {

class StatsTest : public ::testing::Test {
protected:
    // The flag is JSON and not text, so that a test can pass other types. The environment holds
    // plain pointers to the fixture's members and callbacks that capture it, so the result must
    // not outlive the test.
    std::unique_ptr<Stats> make(json statsFlag = "1") {
        Stats::Environment env;
        env.info = {{"MRMStats", statsFlag}, {"CFBundleShortVersionString", "1.4.2"}};
        env.backend = fixture.backend.get();
        env.defaults = &fixture.defaults;
        env.loop = &loop;
        // Reads the member at each call, so assigning `day` moves an existing Stats to another
        // date.
        env.day = [this] { return day; };
        env.log = [this](std::string_view line) { logs.emplace_back(line); };
        return std::make_unique<Stats>(env);
    }
    std::vector<json> bodies() {
        std::vector<json> out;
        for (const auto& request : fixture.server.requestsTo(LoopbackBackend::statsTarget)) out.push_back(json::parse(request.body));
        return out;
    }
    void answer(int status) {
        fixture.server.answer("POST", LoopbackBackend::statsTarget, [status](const auto&) { return HttpResponse(status); });
    }

    testsupport::CloudFixture fixture;
    testsupport::FakeMainLoop loop;
    std::string day = "2026-12-13";
    Lines logs;
};

} // namespace

TEST_F(StatsTest, TheDailyCountGoesOnceADayWithTheFirstLaunchFlag) {
    fixture.defaults.set("statsFirstLaunchPending", true);
    answer(200);
    auto stats = make();
    stats->pingIfNeeded();
    stats->pingIfNeeded(); // a second trigger while the first is in flight
    ASSERT_TRUE(loop.run());
    stats->pingIfNeeded(); // done for today
    day = "2026-12-14";
    stats->pingIfNeeded();
    ASSERT_TRUE(loop.run());

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (json{{"p_metric", "mac_active"}, {"p_first", true}, {"p_version", "1.4.2"}, {"p_lang", "en"}}));
    EXPECT_EQ(sent[1]["p_first"], false);
    EXPECT_EQ(logs, (Lines{"stats: daily count sent (first launch)", "stats: daily count sent"}));
    EXPECT_EQ(fixture.defaults.string("statsPingDay"), "2026-12-14");
    // The accepted count used up the flag and removed it, which is why the second body says false.
    EXPECT_FALSE(fixture.defaults.object("statsFirstLaunchPending"));
    const auto request = fixture.server.requestsTo(LoopbackBackend::statsTarget)[0];
    // The count carries the API key but no sign-in token.
    EXPECT_EQ(request.headers.count("authorization"), 0u);
    EXPECT_EQ(request.headers.at("apikey"), "anon-key");
}

TEST_F(StatsTest, ACountAcceptedAfterMidnightSendsTheNewDaysAtOnce) {
    answer(200);
    auto stats = make();
    day = "2026-12-13";
    stats->pingIfNeeded();
    day = "2026-12-14"; // while the request is in flight
    // Two replies from one trigger: the first count is accepted when the date is already the 14th,
    // so a second one follows by itself, and its day is the one stored.
    ASSERT_TRUE(loop.run(2));
    EXPECT_EQ(bodies().size(), 2u);
    EXPECT_EQ(fixture.defaults.string("statsPingDay"), "2026-12-14");
}

TEST_F(StatsTest, RefusalsAreDoneForTheDayAndKeepTheFirstLaunchFlag) {
    fixture.defaults.set("statsFirstLaunchPending", true);
    answer(404);
    auto stats = make();
    stats->pingIfNeeded();
    ASSERT_TRUE(loop.run());
    stats->pingIfNeeded();
    EXPECT_EQ(bodies().size(), 1u);
    EXPECT_EQ(logs, Lines{"stats: daily count refused (HTTP 404), not again today"});
    // A refused count does not use up the flag, so a later one can still carry it. The refusal
    // closes the day all the same: the second trigger sent nothing and no timer waits.
    EXPECT_EQ(fixture.defaults.boolean("statsFirstLaunchPending"), true);
    EXPECT_EQ(loop.waitingTimers(), 0u);
}

TEST_F(StatsTest, FailuresAreRetriedTenMinutesLaterFiveTimesADay) {
    answer(500);
    auto stats = make();
    stats->pingIfNeeded();
    ASSERT_TRUE(loop.run());
    // One try and five retries make the six bodies counted below. A single timer at each step
    // shows that retries do not pile up, and after the fifth none is set.
    for (int retry = 0; retry < 5; ++retry) {
        ASSERT_EQ(loop.timers.size(), 1u);
        EXPECT_EQ(loop.timers[0].delay, std::chrono::minutes(10));
        loop.fire();
        ASSERT_TRUE(loop.run());
    }
    EXPECT_EQ(loop.waitingTimers(), 0u);
    EXPECT_EQ(bodies().size(), 6u);
    EXPECT_EQ(logs.front(), "stats: daily count failed (HTTP 500)");

    // A count that failed before midnight is retried as the new day's.
    answer(200);
    logs.clear();
    day = "2026-12-14";
    // The retries of the 13th are used up, but the new date starts afresh, so this trigger sends
    // again.
    stats->pingIfNeeded();
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(logs, Lines{"stats: daily count sent"});
}

TEST_F(StatsTest, DayOfUseAndFeatures) {
    answer(503);
    auto stats = make();
    stats->noteUse();
    stats->noteFeature("mac_captions_on");
    ASSERT_TRUE(loop.run(2));
    EXPECT_EQ(loop.waitingTimers(), 2u);
    // Fires both timers: use and feature are sent a second time and fail again, and the use alone
    // gets another timer.
    loop.fire();
    ASSERT_TRUE(loop.run(2));
    EXPECT_EQ(loop.waitingTimers(), 1u) << "a feature is retried once a day, a use up to five times";
    // After midnight the use retry does not count yesterday's use.
    day = "2026-12-14";
    loop.fire();
    // The last timer goes off on a new date and must send nothing, so the loop waits 200 ms in
    // vain and the bodies stay at two for each metric.
    EXPECT_FALSE(loop.run(1, std::chrono::milliseconds(200)));
    std::multiset<std::string> metrics;
    for (const auto& body : bodies()) metrics.insert(body["p_metric"]);
    EXPECT_EQ(metrics, (std::multiset<std::string>{"mac_used", "mac_used", "mac_captions_on", "mac_captions_on"}));
    EXPECT_FALSE(bodies()[0].contains("p_first"));
    EXPECT_TRUE(std::count(logs.begin(), logs.end(), "stats: day of use failed (HTTP 503)"));
    EXPECT_TRUE(std::count(logs.begin(), logs.end(), "stats: mac_captions_on failed (HTTP 503)"));
}

TEST_F(StatsTest, NothingLeavesWithoutTheTextOne) {
    answer(200);
    // A true or a 1 that is not text must not switch sending on, and neither may the text "0" or
    // null.
    for (const json& flag : {json(true), json(1), json("0"), json(nullptr)}) {
        auto stats = make(flag);
        EXPECT_FALSE(stats->enabled());
        stats->pingIfNeeded();
        stats->noteUse();
        stats->noteFeature("mac_radar_start");
    }
    testsupport::MemoryDefaults defaults;
    platform::keychain::MemorySecretStore keychain;
    Backend bare(json::object(), defaults, keychain);
    Stats::Environment env;
    env.info = {{"MRMStats", "1"}};
    env.backend = &bare;
    env.defaults = &defaults;
    env.loop = &loop;
    // The flag is right here, but the backend has no configuration, which is enough to keep Stats
    // off.
    Stats unconfigured(env);
    EXPECT_FALSE(unconfigured.enabled());
    unconfigured.pingIfNeeded();
    // Gives a stray reply 200 ms to turn up before the server is checked for requests, including
    // any from the loop above.
    EXPECT_FALSE(loop.run(1, std::chrono::milliseconds(200)));
    EXPECT_TRUE(fixture.server.requests().empty());
}
