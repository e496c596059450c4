/*
 * Checks the process-wide logger behind Logging::shared(): level filtering, message building,
 * delivery to a callback or the platform log, formatting and signposts. Messages are collected
 * through a callback and compared as whole strings. Level and callback are shared state that
 * outlives a test, so whoever changes them puts them back: the fixture does so in TearDown, while
 * plain tests do it by hand.
 */
#include "QuarnelCore/Logging.h"
#include "support/RecordingSignposts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using quarnel::Logging;
using Level = Logging::LogLevel;

namespace {

// The callback captures this fixture, so TearDown has to remove it before the fixture is
// destroyed. Otherwise the next message logged would write into a dead vector.
struct LoggingFixture : ::testing::Test {
    std::vector<std::string> messages;
    void SetUp() override {
        Logging::shared().setLoggingCallback([this](const std::string& m) { messages.push_back(m); });
    }
    void TearDown() override {
        Logging::shared().setLoggingCallback(nullptr);
        Logging::shared().setLogLevel(Level::none);
    }
};

// The static counter tells whether message text was built at all, even though the logged objects
// are temporaries. It persists between tests, so a test sets it to zero first.
struct Counted {
    static inline int described = 0;
    std::string description() const {
        ++described;
        return "counted";
    }
};

} // namespace

TEST_F(LoggingFixture, LevelMatrix) {
    struct Case { Level level; bool debug, info, error; };
    // Each level admits itself and the more severe ones: Level::info drops "d" and expects {"i",
    // "e"}, and Level::none expects an empty list.
    for (auto c : {Case{Level::none, false, false, false}, Case{Level::error, false, false, true},
                   Case{Level::info, false, true, true}, Case{Level::debug, true, true, true}}) {
        messages.clear();
        Logging::shared().setLogLevel(c.level);
        Logging::debug("d");
        Logging::info("i");
        Logging::error("e");
        std::vector<std::string> expected;
        if (c.debug) expected.push_back("d");
        if (c.info) expected.push_back("i");
        if (c.error) expected.push_back("e");
        EXPECT_EQ(messages, expected) << static_cast<int>(c.level);
    }
}

TEST_F(LoggingFixture, ItemsAreNotBuiltBelowTheLevel) {
    Counted::described = 0;
    Logging::shared().setLogLevel(Level::error);
    Logging::debug(Counted{});
    EXPECT_EQ(Counted::described, 0);
    Logging::error(Counted{}, 2);
    EXPECT_EQ(Counted::described, 1);
    EXPECT_EQ(messages.back(), "counted 2");
}

TEST_F(LoggingFixture, JoiningAndEmptyLog) {
    // No level is set here, yet both messages are expected. The empty item list must still produce
    // one message, an empty string.
    Logging::shared().log({"a", quarnel::logText(1), quarnel::logText(2.5)}, "-", platform::log::Level::info);
    Logging::shared().log({}, " ", platform::log::Level::info);
    EXPECT_EQ(messages, (std::vector<std::string>{"a-1-2.5", ""}));
}

TEST_F(LoggingFixture, WithoutCallbackMessagesGoToThePlatformLog) {
    auto sink = std::make_shared<testsupport::CapturedLog>();
    platform::log::setSink(sink);
    Logging::shared().setLogLevel(Level::info);
    Logging::info("to callback");
    Logging::shared().setLoggingCallback(nullptr);
    Logging::info("to sink");
    platform::log::setSink(nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{"to callback"});
    EXPECT_EQ(sink->lines(), std::vector<std::string>{"to sink"});
}

TEST_F(LoggingFixture, CallbackSwapWhileLoggingIsSafe) {
    Logging::shared().setLogLevel(Level::debug);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread logger([&] {
        while (!stop) Logging::debug("x");
    });
    for (int i = 0; i < 2000; ++i) {
        // The captured vector gives each callback heap memory of its own, so calling one that has
        // already been destroyed would read freed memory. No count is asserted; the test passes by
        // running to the end.
        Logging::shared().setLoggingCallback([&calls, big = std::vector<int>(64, i)](const std::string&) { calls += big[0] >= 0; });
    }
    stop = true;
    logger.join();
    SUCCEED();
}

TEST(LoggingFormat, TimeWithPercentage) {
    // The time comes in seconds and the total in milliseconds: 1.5 s is 1500 ms, over 3 runs 500
    // ms each, and 1500 of 3000 is 50%. Zero runs must print 0.00 per run and not divide by zero.
    EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 3, 3000), " 1500.00 ms /      3 runs (  500.00 ms/run) 50.00%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.0123, 0, 250), "   12.30 ms /      0 runs (    0.00 ms/run)  4.92%");
}

TEST(LoggingLevel, RawValues) {
    EXPECT_EQ(Logging::logLevel(0), std::nullopt);
    EXPECT_EQ(Logging::logLevel(5), std::nullopt);
    EXPECT_EQ(Logging::logLevel(1), Level::debug);
    EXPECT_EQ(Logging::logLevel(4), Level::none);
}

TEST(LoggingMemory, ResidentSizeAndDebugLine) {
    EXPECT_GT(Logging::getMemoryUsage(), 0u);
    std::vector<std::string> got;
    Logging::shared().setLoggingCallback([&](const std::string& m) { got.push_back(m); });
    // Nothing may arrive from this call, which is why one message is expected in the end. It
    // relies on the level not being debug at this point.
    Logging::logCurrentMemoryUsage("quiet");
    Logging::shared().setLogLevel(Level::debug);
    Logging::logCurrentMemoryUsage("After loadAudio function");
    Logging::shared().setLogLevel(Level::none);
    // Reset before the assertions, because a failing ASSERT returns at once and would leave a
    // callback that refers to the local vector.
    Logging::shared().setLoggingCallback(nullptr);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with("After loadAudio function - Memory usage: "));
    EXPECT_TRUE(got[0].ends_with(" MB"));
}

TEST(LoggingSignposts, SecondEndIsMarked) {
    auto recorder = std::make_shared<testsupport::RecordingSignposts>();
    platform::log::setSignpostRecorder(recorder);
    auto& sp = Logging::AudioEncoding::signposter();
    auto interval = Logging::beginSignpost("EncodeAudio", sp);
    Logging::endSignpost("EncodeAudio", interval, sp);
    // Ending the same interval twice still records an entry, but with the error text as its
    // message. The begin and the two ends make three entries.
    Logging::endSignpost("EncodeAudio", interval, sp);
    platform::log::setSignpostRecorder(nullptr);
    auto e = recorder->entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].category, "AudioEncoding");
    EXPECT_EQ(e[1].message, "");
    EXPECT_EQ(e[2].message, "[Error] Interval already ended");
}
