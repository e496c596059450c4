/*
 * Drives BatchScheduler::run with small lambdas and checks what comes back and how many items ran
 * at once. The lambdas share atomics, and in the first test also gates and a mutex, with the test
 * body, which reads its counters and outcomes after run has returned. An outcome is a variant:
 * index 0 holds the item's result, index 1 an exception_ptr. The tests cover item order, a failing
 * item, worker counts below one and a stop request.
 */
#include "Ondrel/Pipeline/BatchScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

using ondrel::BatchScheduler;

namespace {

// Lets work items of one batch wait for each other (with a generous guard so a fault fails the
// test instead of hanging it).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int finished = -1;

    // The count goes up under the lock, so the last arriver finds the predicate true at once and
    // its notify_all releases the others. The result of wait_for is dropped: after 20 seconds an
    // item simply goes on, and a batch that did not run together shows up in the peak check.
    void arriveAndWait(int expected) {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= expected; });
    }
};

} // namespace

TEST(BatchScheduler, RunsBatchesWithBoundedConcurrencyAndKeepsItemOrder) {
    // 40 items in batches of 16, 16 and 8. Inside a batch every item waits until the whole batch is
    // running (so the batch really runs at once), and items end in reverse order.
    std::atomic<int> running{0}, peak{0};
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<bool> done(40, false);
    std::vector<Gate> gates(3);
    const std::function<std::string(std::size_t)> work = [&](std::size_t i) {
        const int now = ++running;
        // Raises peak to now without losing a higher value from another thread. A failed exchange
        // reloads seen, so if now is 5 and another item has stored 7 meanwhile, the loop ends with
        // 7 kept.
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        // For i = 37 the batch is 2 and its end is min(40, 48) = 40, so the gate expects 40 - 32 =
        // 8 arrivals rather than 16.
        const std::size_t batch = i / 16, batchEnd = std::min<std::size_t>(40, (batch + 1) * 16);
        gates[batch].arriveAndWait(int(batchEnd - batch * 16));
        {
            std::unique_lock lock(mutex);
            // Waiting for the next index makes items end from last to first. The batchEnd test
            // must come first: it keeps item 39 from reading done[40], and item 15 from waiting on
            // an item of the next batch.
            ended.wait_for(lock, std::chrono::seconds(20), [&] { return i + 1 == batchEnd || done[i + 1]; });
        }
        --running;
        {
            // Neighbouring elements of a vector<bool> can share a byte, so even writes to
            // different items need the mutex.
            std::lock_guard lock(mutex);
            done[i] = true;
        }
        ended.notify_all();
        return "item " + std::to_string(i);
    };
    const auto outcomes = BatchScheduler::run(40, 16, work);
    ASSERT_EQ(outcomes.size(), 40u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ASSERT_EQ(outcomes[i].index(), 0u);
        EXPECT_EQ(std::get<0>(outcomes[i]), "item " + std::to_string(i));
    }
    // Exactly 16: the gate holds the items of a full batch inside work together, and a higher
    // value would mean that two batches overlapped.
    EXPECT_EQ(peak.load(), 16);
}

TEST(BatchScheduler, AFailingItemStaysInItsOwnSlot) {
    const std::function<int(std::size_t)> work = [](std::size_t i) {
        if (i == 1) throw std::runtime_error("item 1 failed");
        return int(i) * 10;
    };
    // With batches of 2, item 1 fails beside item 0 and item 2 runs in the following batch, so
    // both a neighbour and a later batch are shown to survive the exception.
    const auto outcomes = BatchScheduler::run(3, 2, work);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(std::get<0>(outcomes[0]), 0);
    ASSERT_EQ(outcomes[1].index(), 1u);
    EXPECT_THROW(std::rethrow_exception(std::get<1>(outcomes[1])), std::runtime_error);
    EXPECT_EQ(std::get<0>(outcomes[2]), 20);
}

TEST(BatchScheduler, WorkerCountBelowOneRunsOneAtATime) {
    for (int64_t workers : {0, -3}) {
        std::atomic<int> running{0}, peak{0};
        const std::function<int(std::size_t)> work = [&](std::size_t i) {
            peak = std::max(peak.load(), ++running);
            --running;
            return int(i);
        };
        const auto outcomes = BatchScheduler::run(5, workers, work);
        ASSERT_EQ(outcomes.size(), 5u) << workers;
        EXPECT_EQ(peak.load(), 1) << workers;
        EXPECT_EQ(std::get<0>(outcomes[4]), 4);
    }
}

TEST(BatchScheduler, AStopRequestStartsNoFurtherBatch) {
    std::stop_source stop;
    std::atomic<int> calls{0};
    const std::function<int(std::size_t)> work = [&](std::size_t i) {
        ++calls;
        // The request comes while the first batch is running. Items 0 and 1 still deliver their
        // values, and items 2 to 5 get a CancellationError in their slots without work being
        // called.
        if (i == 1) stop.request_stop();
        return int(i);
    };
    const auto outcomes = BatchScheduler::run(6, 2, work, stop.get_token());
    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(std::get<0>(outcomes[1]), 1);
    for (std::size_t i = 2; i < 6; ++i) {
        ASSERT_EQ(outcomes[i].index(), 1u);
        EXPECT_THROW(std::rethrow_exception(std::get<1>(outcomes[i])), platform::dispatch::CancellationError);
    }
}
