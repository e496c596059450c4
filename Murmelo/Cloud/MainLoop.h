#pragma once
// Work for the main thread: at once (post) or after a delay (after). The program's is GLib's default
// main context; the tests run a fake by hand.
//
// Thread contract: post() and after() may be called from any thread; the work runs on the thread
// that runs the loop.
#include <chrono>
#include <functional>

namespace murmelo {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// g_idle_add and g_timeout_add on the default main context.
class GLibMainLoop final : public MainLoop {
public:
    static GLibMainLoop& shared();
    void post(std::function<void()> work) override;
    void after(std::chrono::milliseconds delay, std::function<void()> work) override;
};

} // namespace murmelo
