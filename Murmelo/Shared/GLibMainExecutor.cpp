#include "Murmelo/Shared/GLibMainExecutor.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace murmelo {

struct GLibMainExecutor::Queue {
    GMainContext* context = nullptr; // referenced while the executor lives
    std::mutex lock;
    std::deque<Work> pending;
    bool scheduled = false; // the source is woken and will drain
};

namespace {

using Queue = GLibMainExecutor::Queue;

struct QueueSource {
    GSource base;
    Queue* queue;
};

void runGuarded(MainExecutor::Work& work) {
    try {
        work();
    } catch (...) { // nothing may unwind through GLib's C frames
    }
}

gboolean drain(GSource* source, GSourceFunc, gpointer) {
    auto& queue = *reinterpret_cast<QueueSource*>(source)->queue;
    // Asleep again first: a post after the swap below wakes it for the next turn.
    g_source_set_ready_time(source, -1);
    std::deque<MainExecutor::Work> batch;
    {
        std::lock_guard guard(queue.lock);
        batch.swap(queue.pending);
        queue.scheduled = false;
    }
    for (auto& work : batch) runGuarded(work);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs queueFuncs = {nullptr, nullptr, drain, nullptr, nullptr, nullptr};

gboolean fire(gpointer data) {
    runGuarded(*static_cast<MainExecutor::Work*>(data));
    return G_SOURCE_REMOVE;
}

} // namespace

GLibMainExecutor::GLibMainExecutor(GMainContext* context) : queue_(std::make_unique<Queue>()) {
    queue_->context = g_main_context_ref(context ? context : g_main_context_default());
    source_ = g_source_new(&queueFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->queue = queue_.get();
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_ready_time(source_, -1);
    g_source_attach(source_, queue_->context);
}

GLibMainExecutor::~GLibMainExecutor() {
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(queue_->context);
}

void GLibMainExecutor::post(Work work) {
    {
        std::lock_guard guard(queue_->lock);
        queue_->pending.push_back(std::move(work));
        if (queue_->scheduled) return;
        queue_->scheduled = true;
    }
    g_source_set_ready_time(source_, 0); // thread-safe: wakes the context
}

void GLibMainExecutor::postAfter(std::chrono::milliseconds delay, Work work) {
    auto ms = static_cast<guint>(std::clamp<int64_t>(delay.count(), 0, G_MAXUINT));
    GMainContext* context = queue_->context;
    // Made on the loop's thread, so the work never crosses threads through GLib.
    post([ms, context, work = std::move(work)]() mutable {
        GSource* timer = g_timeout_source_new(ms);
        g_source_set_priority(timer, G_PRIORITY_DEFAULT);
        g_source_set_callback(timer, fire, new Work(std::move(work)),
                              [](gpointer data) { delete static_cast<Work*>(data); });
        g_source_attach(timer, context);
        g_source_unref(timer);
    });
}

} // namespace murmelo
