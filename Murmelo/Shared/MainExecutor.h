#pragma once
// Work for the main thread, at once or after a delay: GLibMainExecutor in the program (the default
// GLib main context, which GTK runs), hand-run fakes in the tests.
#include <chrono>
#include <functional>

namespace murmelo {

// The main loop. post and postAfter may be called from any thread; the work runs on the main thread,
// first in, first out, never inside the call that posted it.
class MainExecutor {
public:
    using Work = std::function<void()>;
    virtual ~MainExecutor() = default;
    virtual void post(Work work) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, Work work) = 0;
};

} // namespace murmelo
