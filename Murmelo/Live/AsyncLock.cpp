#include "Murmelo/Live/AsyncLock.h"

#include <condition_variable>

namespace murmelo {

// One suspended caller; lives on its own stack while it waits.
struct AsyncLock::Waiter {
    std::condition_variable resumed;
    bool granted = false;
};

void AsyncLock::lock() {
    std::unique_lock guard(mutex_);
    if (!busy_) {
        busy_ = true;
        return;
    }
    Waiter self;
    waiters_.push_back(&self);
    self.resumed.wait(guard, [&] { return self.granted; });
}

void AsyncLock::unlock() {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true; // busy_ stays true: the lock passes straight to it
    next->resumed.notify_one();
}

size_t AsyncLock::waiting() const {
    std::lock_guard guard(mutex_);
    return waiters_.size();
}

} // namespace murmelo
