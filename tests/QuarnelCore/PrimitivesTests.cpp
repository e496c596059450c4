/*
 * Checks the engine's small building blocks: per-id flags, a mutex wrapper, a value behind a lock,
 * an error type and the processor count. Each test builds its own objects, so order does not
 * matter. The concurrent test starts nine threads, so that a lost update or a half-written string
 * would show in its checks.
 */
#include "QuarnelCore/EarlyStopActor.h"
#include "QuarnelCore/Locks.h"
#include "QuarnelCore/QuarnelCoreError.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quarnel;
using platform::foundation::UUID;

TEST(EarlyStopActor, FlagsPerWindow) {
    EarlyStopActor actor;
    UUID a = UUID::random(), b = UUID::random();
    EXPECT_FALSE(actor.get(a));
    EXPECT_EQ(actor.remove(a), std::nullopt);
    EXPECT_EQ(actor.count(), 0u);
    actor.set(true, a);
    // A flag set to false is still an entry: the count stays 1, and remove later answers false,
    // where a missing id gives nullopt.
    actor.set(false, a);
    EXPECT_EQ(actor.count(), 1u);
    EXPECT_FALSE(actor.get(b));
    actor.set(true, b);
    EXPECT_FALSE(actor.get(a));
    EXPECT_TRUE(actor.get(b));
    EXPECT_EQ(actor.remove(a), false);
    EXPECT_EQ(actor.remove(a), std::nullopt);
}

TEST(UnfairLock, ErrorOfTheBodyReleasesTheLock) {
    UnfairLock lock;
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // Needs the lock again, so it would not come back with 3 if the throw above had left it held.
    EXPECT_EQ(lock.withLock([] { return 3; }), 3);
}

TEST(PropertyLock, JsonIsTheBareValue) {
    PropertyLock<std::string> text(std::string("hello"));
    platform::foundation::OrderedJson j;
    j["text"] = text;
    EXPECT_EQ(j.dump(), R"({"text":"hello"})");
    auto back = j["text"].get<PropertyLock<std::string>>();
    EXPECT_EQ(back.get(), "hello");
}

TEST(PropertyLock, ConcurrentModifiesAreNotLostAndReadsAreWhole) {
    PropertyLock<std::vector<int>> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) list.modify([](auto& v) { v.push_back(1); });
        });
    }
    PropertyLock<std::string> text(std::string(100, 'a'));
    std::thread writer([&] {
        // Both values are 100 equal letters, so a read that caught a write halfway would match
        // neither.
        for (int i = 0; i < 2000; ++i) text = std::string(100, i % 2 ? 'b' : 'a');
    });
    for (int i = 0; i < 2000; ++i) {
        auto s = text.get();
        ASSERT_TRUE(s == std::string(100, 'a') || s == std::string(100, 'b'));
    }
    writer.join();
    for (auto& t : threads) t.join();
    EXPECT_EQ(list.get().size(), 8000u);
}

TEST(QuarnelCoreError, DescriptionIsTheMessage) {
    EXPECT_EQ(QuarnelCoreError::invalidConfiguration("").errorDescription(), "");
    EXPECT_STREQ(QuarnelCoreError::invalidConfiguration("bad").what(), "bad");
}

TEST(ConcurrencyUtilities, ActiveProcessorCountIsPositive) {
    EXPECT_GE(ConcurrencyUtilities::activeProcessorCount(), 1);
}
