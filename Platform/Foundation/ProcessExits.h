#pragma once
// Telling when other processes end: the desktop has no "application quit" notification, so the
// processes of interest are watched one by one through pidfds (Linux 5.3 or later) on one thread.
#include <functional>
#include <memory>

namespace platform::foundation {

class ProcessExits {
public:
    // `ended` runs on the watch's own thread, once per watched process that ends; it must only post.
    explicit ProcessExits(std::function<void(int pid)> ended);
    // Stops the thread; no `ended` runs once it has returned.
    ~ProcessExits();
    ProcessExits(const ProcessExits&) = delete;
    ProcessExits& operator=(const ProcessExits&) = delete;

    // Watches `pid` until it ends or is forgotten; true when it is watched (also when it already
    // was). False when there is no such process or it cannot be watched here.
    bool watch(int pid);
    void forget(int pid);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::foundation
