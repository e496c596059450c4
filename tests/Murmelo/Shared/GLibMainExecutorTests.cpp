/*
 * Drives GLibMainExecutor on a private main context, so nothing runs until the test itself
 * iterates the loop. Work is posted from the test thread or from others, and runUntil then
 * dispatches it on the test thread. The checks cover order, delay and exceptions.
 */
#include "Murmelo/Shared/GLibMainExecutor.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using murmelo::GLibMainExecutor;

class GLibContext {
public:
    GLibContext() : context(g_main_context_new()) {}
    ~GLibContext() { g_main_context_unref(context); }
    // Iterates until `done` holds (or a generous bound of iterations passes).
    template <typename Done>
    bool runUntil(Done done) {
        // TRUE lets an iteration block until a source is ready, so the bound counts dispatches and
        // not time.
        for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(context, TRUE);
        return done();
    }
    GMainContext* context;
};

TEST(GLibMainExecutor, RunsPostedWorkInOrderOnTheLoopNeverInsidePost) {
    GLibContext loop;
    GLibMainExecutor executor(loop.context);
    std::vector<int> ran;
    executor.post([&] {
        ran.push_back(1);
        // Posted from inside running work, it must queue behind the 2 that is already waiting,
        // which gives 1, 2, 3 and not 1, 3, 2.
        executor.post([&] { ran.push_back(3); }); // waits for a later turn
    });
    executor.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(loop.runUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(GLibMainExecutor, KeepsEachThreadsOrderAcrossThreads) {
    GLibContext loop;
    GLibMainExecutor executor(loop.context);
    constexpr int threads = 4, each = 2000;
    // The inner vectors need no lock, because the posted work runs on the one thread that iterates
    // the loop.
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> count{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) executor.post([&, t, i] {
                seen[size_t(t)].push_back(i);
                ++count;
            });
        });
    }
    // The loop runs while the threads are still posting, so posting and dispatching overlap.
    EXPECT_TRUE(loop.runUntil([&] { return count.load() == threads * each; }));
    for (auto& poster : posters) poster.join();
    for (const auto& one : seen) {
        ASSERT_EQ(one.size(), size_t(each));
        for (int i = 0; i < each; ++i) EXPECT_EQ(one[size_t(i)], i);
    }
}

TEST(GLibMainExecutor, TimersFireAfterTheirDelay) {
    GLibContext loop;
    GLibMainExecutor executor(loop.context);
    std::vector<int> ran;
    auto start = std::chrono::steady_clock::now();
    executor.postAfter(std::chrono::milliseconds(30), [&] { ran.push_back(30); });
    executor.postAfter(std::chrono::milliseconds(0), [&] { ran.push_back(0); });
    executor.post([&] { ran.push_back(-1); });
    EXPECT_TRUE(loop.runUntil([&] { return ran.size() == 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // The 30 ms timer was requested first but must run last. The order of 0 and -1 is left open.
    EXPECT_EQ(ran.back(), 30);
}

TEST(GLibMainExecutor, ThrowingWorkStaysInsideTheLoop) {
    GLibContext loop;
    GLibMainExecutor executor(loop.context);
    bool ran = false;
    // An exception must not leave the dispatch or stop the work queued after it.
    executor.post([] { throw std::runtime_error("stays inside the loop"); });
    executor.post([&] { ran = true; });
    EXPECT_TRUE(loop.runUntil([&] { return ran; }));
}

} // namespace
