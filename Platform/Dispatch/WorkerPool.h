#pragma once
// A fixed pool of worker threads for tasks, and `Task`: one piece of work with its own stop source.
// Cancellation convention: long operations take a std::stop_token and check it before every
// expensive step (every model run), throwing CancellationError when a stop was requested.
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>

namespace platform::dispatch {

struct CancellationError : std::runtime_error {
    CancellationError() : std::runtime_error("cancelled") {}
};

inline void checkCancellation(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError();
}

class WorkerPool {
public:
    // threads == 0 picks the number of hardware threads.
    explicit WorkerPool(size_t threads = 0, std::string label = "worker");
    ~WorkerPool(); // finishes queued work, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    size_t size() const;
    void post(std::function<void()> work);

    template <typename F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // A pool shared by the process for engine tasks.
    static WorkerPool& shared();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One asynchronous operation: runs on the shared pool, can be asked to stop, and is waited for
// with get() (which rethrows the operation's error).
template <typename R>
class Task {
public:
    template <typename F>
    explicit Task(F&& f, WorkerPool& pool = WorkerPool::shared()) : stop_(std::make_shared<std::stop_source>()) {
        auto token = stop_->get_token();
        future_ = pool.submit([fn = std::forward<F>(f), token]() mutable -> R { return fn(token); });
    }
    void cancel() { stop_->request_stop(); }
    R get() { return future_.get(); }
    void wait() const { future_.wait(); }
    bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

private:
    std::shared_ptr<std::stop_source> stop_;
    std::future<R> future_;
};

} // namespace platform::dispatch
