#pragma once
// The main executor on a GLib main context (the program's: the default context, which GTK runs).
// Thread contract: post and postAfter may be called from any thread; work runs on the thread that
// iterates the context. Posted work keeps its order: one queue, drained by one idle source at a time,
// so work posted while a drain runs waits for the next turn of the loop. Work still queued when the
// executor goes away runs if the context is iterated again; nothing runs inside post().
#include "Murmelo/Bridge/BridgePorts.h"

#include <memory>

typedef struct _GMainContext GMainContext;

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
    std::shared_ptr<Queue> queue_;
};

} // namespace murmelo
