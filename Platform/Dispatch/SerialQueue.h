#pragma once
// A named serial queue: one worker thread runs submitted work in order.
// Thread contract: any thread may call async/sync/asyncAfter; work runs on the queue's own thread.
// sync from the queue's own thread runs the work inline (no deadlock).
// The destructor runs the work already due, drops work scheduled for later, and joins.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace platform::dispatch {

class SerialQueue {
public:
    using Work = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    void async(Work work);
    void asyncAfter(Clock::duration delay, Work work);
    // Runs the work on the queue and waits; an exception of the work reaches the caller.
    void sync(const Work& work);
    template <typename F>
    auto syncResult(F&& f) -> decltype(f()) {
        if constexpr (std::is_void_v<decltype(f())>) {
            sync(std::forward<F>(f));
        } else {
            std::optional<decltype(f())> result;
            sync([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }
    // True on the queue's own thread.
    bool isCurrent() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::dispatch
