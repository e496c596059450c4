#pragma once
// A main loop the test pumps by hand: posted work waits until drain() (on the test's thread, which
// plays the main thread), timers wait until advance() moves the clock past them. The clock is the
// loop's own, so a bridge given both sees time move only when the test says so.
#include "Murmelo/Bridge/BridgePorts.h"

#include <condition_variable>
#include <vector>

#include <deque>
#include <map>
#include <mutex>

namespace testsupport {

class FakeBridgeClock final : public murmelo::BridgeClock {
public:
    std::chrono::system_clock::time_point now() const override {
        std::lock_guard guard(lock_);
        return wall_;
    }
    std::chrono::steady_clock::time_point monotonic() const override {
        std::lock_guard guard(lock_);
        return steady_;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard guard(lock_);
        wall_ += by;
        steady_ += by;
    }

private:
    mutable std::mutex lock_;
    std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56);
    std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

class FakeMainExecutor final : public murmelo::MainExecutor {
public:
    explicit FakeMainExecutor(std::shared_ptr<FakeBridgeClock> clock = std::make_shared<FakeBridgeClock>())
        : clock(std::move(clock)) {}

    void post(Work work) override {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(work));
    }
    void postAfter(std::chrono::milliseconds delay, Work work) override {
        std::lock_guard guard(lock_);
        timers_.emplace(clock->monotonic() + delay, std::move(work));
    }

    // Runs posted work, also work posted while draining; returns how much ran.
    size_t drain() {
        size_t ran = 0;
        for (;;) {
            Work work;
            {
                std::lock_guard guard(lock_);
                if (pending_.empty()) return ran;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
            ++ran;
        }
    }
    // Moves the clock, running each timer that falls due (and then the posted work) in time order.
    void advance(std::chrono::milliseconds by) {
        auto end = clock->monotonic() + by;
        for (;;) {
            Work work;
            std::chrono::steady_clock::time_point due;
            {
                std::lock_guard guard(lock_);
                if (timers_.empty() || timers_.begin()->first > end) break;
                due = timers_.begin()->first;
                work = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            if (due > clock->monotonic())
                clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(due - clock->monotonic()));
            work();
            drain();
        }
        clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock->monotonic()));
        drain();
    }
    size_t pending() const {
        std::lock_guard guard(lock_);
        return pending_.size();
    }

    const std::shared_ptr<FakeBridgeClock> clock;

private:
    mutable std::mutex lock_;
    std::deque<Work> pending_;
    std::multimap<std::chrono::steady_clock::time_point, Work> timers_;
};

// A main loop whose posted work the test waits for (work posted from other threads) and whose timers
// fire only when the test says so.
class FakeMainLoop final : public murmelo::MainExecutor {
public:
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> work;
    };
    void post(Work work) override {
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(work));
        changed_.notify_all();
    }
    void postAfter(std::chrono::milliseconds delay, Work work) override {
        std::lock_guard guard(lock_);
        timers.push_back({delay, std::move(work)});
    }
    // Runs posted work as it comes until `count` items have run; false after the time-out.
    bool run(size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        for (size_t i = 0; i < count; ++i) {
            std::function<void()> work;
            {
                std::unique_lock guard(lock_);
                if (!changed_.wait_for(guard, timeout, [&] { return !posted_.empty(); })) return false;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
        }
        return true;
    }
    // Fires the waiting timers (those added meanwhile wait for the next call); how many fired.
    size_t fire() {
        std::vector<Timer> due;
        {
            std::lock_guard guard(lock_);
            due.swap(timers);
        }
        for (auto& timer : due) timer.work();
        return due.size();
    }
    size_t waitingTimers() {
        std::lock_guard guard(lock_);
        return timers.size();
    }

    std::vector<Timer> timers;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
};

} // namespace testsupport
