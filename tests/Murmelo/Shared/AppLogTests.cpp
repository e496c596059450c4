/*
 * Runs AppLog against real files in a scratch folder and against a recording sink in place of the
 * system log, and checks how L10n picks Russian. A fixed clock makes the expected stamps
 * predictable. Writing is queued, so the tests read a file after waitUntilWritten or after the
 * block that holds the log has ended. Where a sink is installed it is declared before the log, so
 * lines written by the log's destructor still reach it.
 */
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/L10n.h"
#include "Platform/Log/Log.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <thread>

using murmelo::AppLog;
using testsupport::ScratchFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// 2026-12-12 14:03:07.042 UTC
const auto kMoment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797084187042));

AppLog::Clock fixedClock() {
    return [] { return kMoment; };
}

class RecordingSink final : public platform::log::Sink {
public:
    void write(platform::log::Level, std::string_view subsystem, std::string_view category,
               std::string_view message) override {
        // The lock covers writers on different threads. The tests read lines without it, so they
        // do so after the log is gone and no writer is left.
        std::lock_guard lock(mutex_);
        lines.push_back(std::string(subsystem) + "|" + std::string(category) + "|" + std::string(message));
    }
    std::vector<std::string> lines;

private:
    std::mutex mutex_;
};

// Installs a sink for one test and restores standard error after it.
struct SinkScope {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    SinkScope() { platform::log::setSink(sink); }
    ~SinkScope() { platform::log::setSink(nullptr); }
};


} // namespace

TEST(AppLog, StampIsLocalTimeWithMilliseconds) {
    const char* oldTz = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(AppLog::stamp(kMoment), "14:03:07.042");
    // Taking 14 h, 3 min and 7.042 s from 14:03:07.042 gives exactly midnight, which checks the
    // zero padding.
    EXPECT_EQ(AppLog::stamp(kMoment - 14h - 3min - 7042ms), "00:00:00.000");
    // Adding 9 h 56 min gives 23:59:07.042, and 52.957999 s more gives 23:59:59.999999. The stamp
    // must cut the microseconds off; rounding would show the next day.
    EXPECT_EQ(AppLog::stamp(kMoment + 9h + 56min + 52957ms + 999us), "23:59:59.999");
    // POSIX counts the offset westwards, so -5:30 lies east of UTC and 14:03 becomes 19:33.
    setenv("TZ", "IST-5:30", 1); // POSIX form, no zone database needed
    tzset();
    EXPECT_EQ(AppLog::stamp(kMoment), "19:33:07.042");
    if (oldTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(AppLog, FirstLineRotatesAndStartsAFreshFile) {
    ScratchFolder scratch;
    auto file = scratch / "Murmelo.log";
    ScratchFolder::write(file, "last launch\n");
    // This older file has to give way when the first line turns the last launch into the previous
    // one.
    ScratchFolder::write(scratch / "Murmelo.previous.log", "the launch before\n");
    SinkScope sinks;
    {
        AppLog log(file, fixedClock());
        EXPECT_EQ(log.previousFile(), scratch / "Murmelo.previous.log");
        log.log("session: start");
        // An empty line still gets its stamp and the space after it. In the next call the inner
        // line break is kept and the second half gets no stamp of its own.
        log.log("");
        log.log("two\nlines");
        log.waitUntilWritten();
        const std::string stamp = AppLog::stamp(kMoment);
        EXPECT_EQ(ScratchFolder::read(file), stamp + " session: start\n" + stamp + " \n" + stamp + " two\nlines\n");
        log.log("after a wait");
    } // the destructor writes what is queued
    EXPECT_TRUE(ScratchFolder::read(file).ends_with(" after a wait\n"));
    // Still the last launch after four lines, so the rotation happened once and not again for
    // later lines.
    EXPECT_EQ(ScratchFolder::read(scratch / "Murmelo.previous.log"), "last launch\n");
    ASSERT_EQ(sinks.sink->lines.size(), 4u);
    EXPECT_EQ(sinks.sink->lines[0], "app.murmelo.mac|app|session: start");
}

TEST(AppLog, QuietLaunchLeavesFilesAndFirstLaunchMakesNoPrevious) {
    ScratchFolder scratch;
    auto file = scratch / "Murmelo.log";
    ScratchFolder::write(file, "kept\n");
    { AppLog quiet(file, fixedClock()); }
    // No line was logged, so creating and destroying a log must neither rotate nor touch the file.
    EXPECT_EQ(ScratchFolder::read(file), "kept\n");
    EXPECT_FALSE(fs::exists(scratch / "Murmelo.previous.log"));

    auto fresh = scratch / "state" / "Murmelo" / "Murmelo.log"; // folders made on the first line
    {
        SinkScope sinks;
        AppLog log(fresh, fixedClock());
        log.log("mic: on");
    }
    EXPECT_EQ(ScratchFolder::read(fresh), AppLog::stamp(kMoment) + " mic: on\n");
    EXPECT_FALSE(fs::exists(fresh.parent_path() / "Murmelo.previous.log"));
}

TEST(AppLog, WithoutAUsableFolderLinesStillReachTheSystemLog) {
    ScratchFolder scratch;
    // A plain file in the folder's place makes creating the folder fail whatever rights the test
    // runs with.
    ScratchFolder::write(scratch / "blocker", "a file where the folder should be");
    SinkScope sinks;
    {
        AppLog log(scratch / "blocker" / "Murmelo.log", fixedClock());
        log.log("tap: one");
        log.log("tap: two");
        log.waitUntilWritten();
    }
    EXPECT_FALSE(fs::exists(scratch / "blocker" / "Murmelo.log"));
    int appLines = 0;
    // Counts the two tap lines and ignores anything else that may reach the sink.
    for (const auto& line : sinks.sink->lines) appLines += line.starts_with("app.murmelo.mac|app|tap: ");
    EXPECT_EQ(appLines, 2);
}

TEST(AppLog, LinesFromManyThreadsKeepEachThreadsOrder) {
    ScratchFolder scratch;
    auto file = scratch / "Murmelo.log";
    SinkScope sinks;
    {
        AppLog log(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 200; ++i) log.log(std::string("t").append(std::to_string(t)).append(": ").append(std::to_string(i)));
            });
        }
        // The threads use the log by reference, so they are joined before the block destroys it.
        for (auto& thread : threads) thread.join();
    }
    std::string text = ScratchFolder::read(file);
    std::regex line(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d) t(\d): (\d+)\n)");
    int next[4] = {0, 0, 0, 0};
    int count = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it, ++count) {
        int t = std::stoi((*it)[5]);
        // Each thread's numbers must come as 0, 1, 2 and so on, however the threads interleave.
        EXPECT_EQ(std::stoi((*it)[6]), next[t]++);
    }
    // Four threads with 200 lines each. A line torn by another would not match the pattern and the
    // count would fall short.
    EXPECT_EQ(count, 800);
}

TEST(L10n, RussianWhenTheFirstPreferredLanguageIsRussian) {
    using List = std::vector<std::string>;
    struct Case { List preferred; bool russian; };
    // The first entry decides alone: ru after uk-UA or en does not count. Case and region are
    // ignored, and an empty list or a lone r is not Russian.
    for (const auto& c : {Case{{"ru-RU"}, true}, Case{{"RU"}, true}, Case{{"ru", "en"}, true},
                          Case{{"Ru-ua"}, true}, Case{{"uk-UA", "ru"}, false}, Case{{"en", "ru"}, false},
                          Case{{}, false}, Case{{"r"}, false}}) {
        EXPECT_EQ(murmelo::L10n::isRussian(c.preferred), c.russian) << ::testing::PrintToString(c.preferred);
    }
    EXPECT_EQ(murmelo::L10n::russian(), murmelo::L10n::russian()); // fixed for the process
}
