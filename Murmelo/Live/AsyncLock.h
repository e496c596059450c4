#pragma once
// The decode lock: every decode on the one loaded speech pipeline runs under it, one at a time, and
// callers get it strictly in the order they asked, so a long file cannot starve the live engine's
// short windows, nor the reverse.
//
// lock() blocks the calling thread (decodes run on worker threads) until the lock is its own.
// unlock() hands the lock straight to the oldest waiter: it stays taken in between, so a caller that
// arrives meanwhile queues behind instead of overtaking. A waiting caller is not woken by a stop
// request; it keeps its place and releases in its turn. Not re-entrant: a holder that calls lock()
// again waits for itself forever.
//
// Thread contract: any thread may call; the holder calls unlock() exactly once. Guard releases on
// every path, a throw included.
#include <cstddef>
#include <deque>
#include <mutex>

namespace murmelo {

class AsyncLock {
public:
    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    void lock();
    void unlock();

    // Callers waiting now (the holder not counted).
    size_t waiting() const;

    // Holds the lock for its lifetime.
    class Guard {
    public:
        explicit Guard(AsyncLock& lock) : lock_(&lock) { lock_->lock(); }
        ~Guard() {
            if (lock_) lock_->unlock();
        }
        Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

    private:
        AsyncLock* lock_;
    };

private:
    struct Waiter;

    mutable std::mutex mutex_;
    bool busy_ = false;
    std::deque<Waiter*> waiters_; // oldest first; empty whenever busy_ is false
};

} // namespace murmelo
