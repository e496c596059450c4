/*
 * Work submitted from any thread goes straight to the installed dispatcher, or waits in a
 * first-in, first-out list until drain() runs it or a new dispatcher takes it over. All functions
 * share one process-wide state behind one mutex. That mutex is released before a dispatcher or a
 * work item is called, so work may queue more work.
 */
#include "Platform/Dispatch/MainQueue.h"

#include <deque>
#include <mutex>
#include <thread>

namespace platform::dispatch {

namespace {

struct MainState {
    std::mutex mutex;
    std::deque<MainQueue::Work> pending;
    MainQueue::Dispatcher dispatcher;
    // Until markCurrentThreadAsMain() is called, the main thread is whichever thread first reached
    // state().
    std::thread::id mainThread = std::this_thread::get_id();
};

MainState& state() {
    static MainState s;
    return s;
}

} // namespace

void MainQueue::async(Work work) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (s.dispatcher) {
        // Copied under the lock, because setDispatcher() may replace the shared one during the
        // call below.
        auto dispatcher = s.dispatcher;
        lock.unlock();
        dispatcher(std::move(work));
        return;
    }
    s.pending.push_back(std::move(work));
}

void MainQueue::setDispatcher(Dispatcher dispatcher) {
    auto& s = state();
    std::deque<Work> handOver;
    {
        std::lock_guard lock(s.mutex);
        s.dispatcher = std::move(dispatcher);
        if (s.dispatcher) handOver.swap(s.pending);
    }
    for (auto& w : handOver) s.dispatcher(std::move(w));
}

size_t MainQueue::drain() {
    auto& s = state();
    size_t ran = 0;
    for (;;) {
        Work work;
        {
            std::lock_guard lock(s.mutex);
            if (s.pending.empty()) return ran;
            work = std::move(s.pending.front());
            s.pending.pop_front();
        }
        work();
        ++ran;
    }
}

void MainQueue::markCurrentThreadAsMain() {
    std::lock_guard lock(state().mutex);
    state().mainThread = std::this_thread::get_id();
}

bool MainQueue::isMain() {
    std::lock_guard lock(state().mutex);
    return state().mainThread == std::this_thread::get_id();
}

} // namespace platform::dispatch
