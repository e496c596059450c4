#pragma once
// A main loop run by hand: posted work waits until the test runs it on its own thread (the "main
// thread"); timers wait until the test fires them.
#include "Murmelo/Cloud/MainLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace testsupport {

class FakeMainLoop final : public murmelo::MainLoop {
public:
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> work;
    };
    void post(std::function<void()> work) override {
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(work));
        changed_.notify_all();
    }
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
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
