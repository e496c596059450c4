#include "Platform/Dispatch/WorkerPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace platform::dispatch {

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    std::vector<std::thread> threads;
};

WorkerPool::WorkerPool(size_t threads, std::string label) : state_(std::make_unique<State>()) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 0; i < threads; ++i) {
        state_->threads.emplace_back([s = state_.get(), name = label.substr(0, 15)] {
            pthread_setname_np(pthread_self(), name.c_str());
            std::unique_lock lock(s->mutex);
            for (;;) {
                s->cv.wait(lock, [&] { return s->stopping || !s->work.empty(); });
                if (s->work.empty()) return;
                auto item = std::move(s->work.front());
                s->work.pop_front();
                lock.unlock();
                try {
                    item();
                } catch (...) {
                    // Submitted work reports through its future; plain posts must not kill the worker.
                }
                lock.lock();
            }
        });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    for (auto& t : state_->threads) t.join();
}

size_t WorkerPool::size() const { return state_->threads.size(); }

void WorkerPool::post(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
    }
    state_->cv.notify_one();
}

WorkerPool& WorkerPool::shared() {
    // Engine tasks often wait on each other (a batch waits for its chunks), so the shared pool is
    // wider than the core count to avoid starving nested work.
    static WorkerPool pool(std::max(4u, 2 * std::thread::hardware_concurrency()), "mrm.task");
    return pool;
}

} // namespace platform::dispatch
