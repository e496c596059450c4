/*
 * Runs posted closures on the thread that iterates a GLib main context. post() appends to a
 * mutex-guarded deque and attaches an idle source only when none is waiting; drain() later takes
 * the whole deque and runs it in order. Delayed work skips the deque: each postAfter() gets a
 * timeout source of its own.
 */
#include "Murmelo/Bridge/GLibMainExecutor.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace murmelo {

struct GLibMainExecutor::Queue {
    GMainContext* context = nullptr;
    std::mutex lock;
    std::deque<Work> pending;
    bool scheduled = false; // an idle source is attached and will drain

    ~Queue() {
        if (context) g_main_context_unref(context);
    }
};

namespace {

using Queue = GLibMainExecutor::Queue;

struct Held {
    std::shared_ptr<Queue> queue;
};

gboolean drain(gpointer data) {
    auto& queue = *static_cast<Held*>(data)->queue;
    std::deque<MainExecutor::Work> batch;
    {
        std::lock_guard guard(queue.lock);
        batch.swap(queue.pending);
        // Cleared under the lock that empties the deque, so a post() made while the batch runs,
        // even by one of its items, attaches a new source.
        queue.scheduled = false;
    }
    for (auto& work : batch) {
        try {
            work();
        } catch (...) { // nothing may unwind through GLib's C frames
        }
    }
    return G_SOURCE_REMOVE;
}

gboolean fire(gpointer data) {
    try {
        (*static_cast<MainExecutor::Work*>(data))();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

} // namespace

GLibMainExecutor::GLibMainExecutor(GMainContext* context) : queue_(std::make_shared<Queue>()) {
    queue_->context = g_main_context_ref(context ? context : g_main_context_default());
}

GLibMainExecutor::~GLibMainExecutor() {
    // Attached sources hold the queue, and with it a reference to the context.
}

void GLibMainExecutor::post(Work work) {
    {
        std::lock_guard guard(queue_->lock);
        queue_->pending.push_back(std::move(work));
        if (queue_->scheduled) return;
        queue_->scheduled = true;
    }
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where busier sources could hold posted work back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, new Held{queue_}, [](gpointer data) { delete static_cast<Held*>(data); });
    g_source_attach(source, queue_->context);
    g_source_unref(source);
}

void GLibMainExecutor::postAfter(std::chrono::milliseconds delay, Work work) {
    // A negative delay becomes 0, and a huge one is capped before the cast, which would otherwise
    // wrap: 2^32 ms would turn into 0.
    auto ms = delay.count() < 0 ? 0 : static_cast<guint>(std::min<int64_t>(delay.count(), G_MAXUINT));
    GSource* source = g_timeout_source_new(ms);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, fire, new Work(std::move(work)),
                          [](gpointer data) { delete static_cast<Work*>(data); });
    g_source_attach(source, queue_->context);
    g_source_unref(source);
}

} // namespace murmelo
