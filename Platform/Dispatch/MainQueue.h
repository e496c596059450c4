#pragma once
// The main queue. In the program a dispatcher installed by the shell posts work to the GLib main
// context; without one (tests) work waits until the test calls drain() on its own thread.
#include <functional>

namespace platform::dispatch {

class MainQueue {
public:
    using Work = std::function<void()>;
    using Dispatcher = std::function<void(Work)>;

    static void async(Work work);
    // Installs the program's dispatcher (empty: back to the drained queue). Pending work is handed over.
    static void setDispatcher(Dispatcher dispatcher);
    // Runs queued work, including work queued while draining; returns how many items ran.
    static size_t drain();
    // Marks the calling thread as the main thread.
    static void markCurrentThreadAsMain();
    static bool isMain();
};

} // namespace platform::dispatch
