#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::dispatch;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread) {
    SerialQueue queue("mrm.test");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) queue.async([&, i] { seen.push_back(i); });
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(queue.label(), "mrm.test");
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInlineAndErrorsReachTheCaller) {
    SerialQueue queue("q");
    int value = 0;
    queue.sync([&] { queue.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue.syncResult([] { return 42; }), 42); // still alive after the error
}

TEST(SerialQueue, AsyncAfterRunsLaterWorkAfterEarlierWork) {
    SerialQueue queue("q");
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> done{0};
    queue.asyncAfter(30ms, [&] { std::lock_guard l(m); order.push_back(2); ++done; });
    queue.async([&] { std::lock_guard l(m); order.push_back(1); ++done; });
    while (done.load() < 2) std::this_thread::yield();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// While the queue's thread waits for far work, pushes that grow the queue must not pull the due
// time it waits on from under it (a sanitizer build reports the use after free).
TEST(SerialQueue, WaitForLaterWorkSurvivesPushesThatMoveTheQueue) {
    SerialQueue queue("mrm.test");
    queue.asyncAfter(1h, [] {});
    std::this_thread::sleep_for(20ms);
    std::atomic<int> ran{0};
    for (int i = 0; i < 64; ++i) queue.async([&] { ++ran; });
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 64);
}

// The queue waits for its earliest delayed work while other threads add more: the added work moves
// the waiting list's storage, which the wait must not be reading (AddressSanitizer sees it).
TEST(SerialQueue, WorkAddedWhileItWaitsForDelayedWorkIsSafe) {
    SerialQueue queue("q");
    std::atomic<bool> ran{false};
    queue.asyncAfter(200ms, [&] { ran = true; });
    std::this_thread::sleep_for(20ms); // the queue is waiting now
    for (int i = 0; i < 200; ++i) {
        queue.asyncAfter(1h, [] {}); // dropped with the queue
        std::this_thread::yield();
    }
    while (!ran.load()) std::this_thread::sleep_for(1ms);
}

TEST(WorkerPool, TasksReturnValuesErrorsAndSeeCancellation) {
    Task<int> ok([](std::stop_token) { return 5; });
    EXPECT_EQ(ok.get(), 5);
    Task<int> failing([](std::stop_token) -> int { throw std::runtime_error("x"); });
    EXPECT_THROW(failing.get(), std::runtime_error);

    std::atomic<bool> started{false};
    Task<int> cancelled([&](std::stop_token token) -> int {
        started = true;
        while (true) {
            checkCancellation(token);
            std::this_thread::yield();
        }
    });
    while (!started) std::this_thread::yield();
    cancelled.cancel();
    EXPECT_THROW(cancelled.get(), CancellationError);
}

TEST(MainQueue, WorkWaitsForDrainAndDispatcherTakesOver) {
    int ran = 0;
    MainQueue::async([&] { ++ran; MainQueue::async([&] { ++ran; }); });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(MainQueue::drain(), 2u);
    EXPECT_EQ(ran, 2);

    std::vector<MainQueue::Work> captured;
    MainQueue::async([&] { ran += 10; });
    MainQueue::setDispatcher([&](MainQueue::Work w) { captured.push_back(std::move(w)); });
    ASSERT_EQ(captured.size(), 1u); // pending work handed over
    MainQueue::async([&] { ran += 100; });
    ASSERT_EQ(captured.size(), 2u);
    for (auto& w : captured) w();
    EXPECT_EQ(ran, 112);
    MainQueue::setDispatcher(nullptr);
}
