#pragma once
// The main executor on a GLib main context (the program's: the default context, which GTK runs).
// Thread contract: post and postAfter may be called from any thread; work runs on the thread that
// iterates the context, first in, first out, never inside the call that posted it. One queue of our
// own, guarded by our own mutex, is drained by one source of the executor's, which posters only wake
// (g_source_set_ready_time): no memory of ours passes through GLib between threads. Work posted while
// a drain runs waits for the next turn of the loop. A timer is posted like any work and then waits on
// a GLib timeout on the loop's thread. Create and destroy the executor on the loop's thread; work
// still queued then is dropped.
#include "Murmelo/Shared/MainExecutor.h"

#include <memory>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace murmelo {

class GLibMainExecutor final : public MainExecutor {
public:
    // A null context is the default main context.
    explicit GLibMainExecutor(GMainContext* context = nullptr);
    ~GLibMainExecutor() override;
    GLibMainExecutor(const GLibMainExecutor&) = delete;
    GLibMainExecutor& operator=(const GLibMainExecutor&) = delete;

    void post(Work work) override;
    void postAfter(std::chrono::milliseconds delay, Work work) override;

    struct Queue;

private:
    std::unique_ptr<Queue> queue_;
    GSource* source_ = nullptr;
};

} // namespace murmelo
