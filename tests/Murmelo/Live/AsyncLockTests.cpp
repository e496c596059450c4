// The decode lock: strictly first come, first served, handed straight to the oldest waiter, and
// released by its guard on every path.
#include "Murmelo/Live/AsyncLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using murmelo::AsyncLock;
using namespace std::chrono_literals;

namespace {

// Waits (without sleeping in steps that matter) until n callers queue on the lock.
void awaitQueued(const AsyncLock& lock, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lock.waiting() < n) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "callers never queued";
        std::this_thread::yield();
    }
}

struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard guard(mutex);
        lines.push_back(std::move(line));
    }
};

} // namespace

TEST(AsyncLock, FreeLockIsTakenAtOnceAndFreedByUnlock) {
    AsyncLock lock;
    auto run = std::async(std::launch::async, [&] {
        lock.lock();
        lock.unlock();
        lock.lock(); // free again: no wait
        lock.unlock();
    });
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(AsyncLock, CallersGetItInTheOrderTheyAsked) {
    AsyncLock lock;
    Journal journal;
    lock.lock(); // D holds it
    std::vector<std::thread> callers;
    for (const char* name : {"A", "B", "C"}) {
        callers.emplace_back([&, name] {
            lock.lock();
            journal.add(std::string(name) + " in");
            journal.add(std::string(name) + " out");
            lock.unlock();
        });
        awaitQueued(lock, callers.size());
    }
    journal.add("D out");
    lock.unlock();
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"D out", "A in", "A out", "B in", "B out", "C in", "C out"}));
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(AsyncLock, UnlockHandsOverSoALateCallerCannotOvertake) {
    AsyncLock lock;
    Journal journal;
    lock.lock();
    std::thread first([&] {
        lock.lock();
        journal.add("A");
        lock.unlock();
    });
    awaitQueued(lock, 1);
    // Asking again right after the release: A was first, so this caller waits behind it.
    lock.unlock();
    lock.lock();
    journal.add("D again");
    lock.unlock();
    first.join();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"A", "D again"}));
}

TEST(AsyncLock, GuardReleasesOnEveryPath) {
    AsyncLock lock;
    auto run = std::async(std::launch::async, [&] {
        try {
            AsyncLock::Guard held(lock);
            throw std::runtime_error("decode failed");
        } catch (const std::runtime_error&) {
        }
        { AsyncLock::Guard held(lock); }
        AsyncLock::Guard moved = AsyncLock::Guard(lock);
        AsyncLock::Guard owner(std::move(moved)); // one release, by the new owner
    });
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    auto again = std::async(std::launch::async, [&] { AsyncLock::Guard held(lock); });
    EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
}
