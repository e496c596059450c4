#pragma once
// A main loop the test pumps by hand: posted work waits until drain() (on the test's thread, which
// plays the main thread), timers wait until advance() moves the clock past them. The clock is the
// loop's own, so a bridge given both sees time move only when the test says so.
#include "Murmelo/Bridge/BridgePorts.h"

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

} // namespace testsupport
