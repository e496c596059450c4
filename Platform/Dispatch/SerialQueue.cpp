/*
 * Runs submitted work one item at a time on a worker thread, ordered by due time and then by
 * submission. async() is asyncAfter() with no delay, and sync() from another thread is async()
 * plus a wait, so queued work passes through a single heap. The worker sleeps until the earliest
 * item is due, or until a push or the destructor wakes it.
 */
#include "Platform/Dispatch/SerialQueue.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include <pthread.h>

namespace platform::dispatch {

struct SerialQueue::State {
    struct Timed {
        Clock::time_point due;
        uint64_t order;
        Work work;
        // With std::greater the smallest item is on top, so the earliest due time comes first.
        // Equal times fall back to the submission number: of orders 3 and 4, 3 runs first.
        bool operator>(const Timed& o) const { return due != o.due ? due > o.due : order > o.order; }
    };
    std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> items;
    uint64_t nextOrder = 0;
    bool stopping = false;
    std::thread thread;

    void run() {
        // Thread names are limited to 15 bytes.
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        std::unique_lock lock(mutex);
        for (;;) {
            if (items.empty()) {
                if (stopping) return;
                cv.wait(lock);
                continue;
            }
            auto now = Clock::now();
            if (const auto due = items.top().due; due > now) {
                if (stopping) return; // later work is dropped on shutdown
                // A copy: work added during the wait may move the list's storage.
                cv.wait_until(lock, due);
                continue;
            }
            // top() is const, so the cast is what allows a move instead of a copy. The heap order
            // survives because the comparison reads only due and order.
            Work work = std::move(const_cast<Timed&>(items.top()).work);
            items.pop();
            // Unlocked while the work runs, so that it and other threads can submit more.
            lock.unlock();
            try {
                work();
            } catch (...) {
                // A queue's work must not take the thread down; errors are the work's own to report.
            }
            lock.lock();
        }
    }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_unique<State>()) {
    state_->label = std::move(label);
    state_->thread = std::thread([s = state_.get()] { s->run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        state_->thread.detach();
        // Destroyed from its own work: the thread finishes after this work returns.
        (void)state_.release();
        return;
    }
    state_->thread.join();
}

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(Work work) { asyncAfter(Clock::duration::zero(), std::move(work)); }

void SerialQueue::asyncAfter(Clock::duration delay, Work work) {
    {
        std::lock_guard lock(state_->mutex);
        // Clock and order number are both read under the lock, so items with the same delay keep
        // their submission order.
        state_->items.push({Clock::now() + delay, state_->nextOrder++, std::move(work)});
    }
    state_->cv.notify_all();
}

void SerialQueue::sync(const Work& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
    async([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // The flag is set and notified under the lock, so the waiting caller cannot return and
        // destroy done while notify_all() still uses it.
        std::lock_guard lock(m);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(m);
    done.wait(lock, [&] { return finished; });
    if (error) std::rethrow_exception(error);
}

bool SerialQueue::isCurrent() const { return state_->thread.get_id() == std::this_thread::get_id(); }

} // namespace platform::dispatch
