/*
 * Starts real child processes, ends them and checks which process ids ProcessExits reports. The
 * callback adds each id to a locked list, and the tests wait on that list instead of guessing how
 * long a report takes.
 */
#include "Platform/Foundation/ProcessExits.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using platform::foundation::ProcessExits;

namespace {

// Lives until ended; its number stays known after.
struct Idle : testsupport::audio::ChildProcess {
    Idle() : ChildProcess({"sleep", "600"}) {}
    const int id = pid();
    void end() { stop(9); }
};

struct Ends {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> pids;

    void add(int pid) {
        std::lock_guard guard(lock);
        pids.push_back(pid);
        changed.notify_all();
    }
    // Returns a copy made under the lock, after count reports or ten seconds at most. A missing
    // report thus fails the comparison instead of hanging the test, and a count of 0 returns at
    // once.
    std::vector<int> waitFor(size_t count) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return pids.size() >= count; });
        return pids;
    }
};

TEST(ProcessExits, ReportsEachWatchedEndOnceAndNothingForgotten) {
    Ends ends;
    Idle first, second, forgotten;
    {
        ProcessExits exits([&](int pid) { ends.add(pid); });
        EXPECT_TRUE(exits.watch(first.id));
        // Watching the same process again succeeds but must not lead to a second report.
        EXPECT_TRUE(exits.watch(first.id));
        EXPECT_TRUE(exits.watch(second.id));
        EXPECT_TRUE(exits.watch(forgotten.id));
        exits.forget(forgotten.id);
        forgotten.end();
        second.end();
        // Waiting here before ending the next child fixes the order of the two reports.
        EXPECT_EQ(ends.waitFor(1), std::vector<int>{second.id});
        first.end();
        EXPECT_EQ(ends.waitFor(2), (std::vector<int>{second.id, first.id}));
        // Gone and reaped, or never there: nothing to watch.
        EXPECT_FALSE(exits.watch(first.id));
        EXPECT_FALSE(exits.watch(0));
        EXPECT_FALSE(exits.watch(-1));
        // Gives a wrong extra report time to arrive while the watcher is still alive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ends.waitFor(0).size(), 2u);
}

TEST(ProcessExits, NoReportAfterTheWatchIsGone) {
    Ends ends;
    Idle child;
    {
        ProcessExits exits([&](int pid) { ends.add(pid); });
        ASSERT_TRUE(exits.watch(child.id));
    }
    child.end();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ends.waitFor(0).empty());
}

} // namespace
