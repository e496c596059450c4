/*
 * Hands each piece of work to GLib as a heap copy, which runOnce calls a single time and destroy
 * frees when GLib drops the source.
 */
#include "Murmelo/Cloud/MainLoop.h"

#include <glib.h>

namespace murmelo {

namespace {

gboolean runOnce(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

} // namespace

GLibMainLoop& GLibMainLoop::shared() {
    static GLibMainLoop loop;
    return loop;
}

void GLibMainLoop::post(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(work)), destroy);
}

void GLibMainLoop::after(std::chrono::milliseconds delay, std::function<void()> work) {
    // The delay becomes an unsigned count of milliseconds, so it must lie between 0 and about 49
    // days.
    g_timeout_add_full(G_PRIORITY_DEFAULT, guint(delay.count()), runOnce, new std::function<void()>(std::move(work)), destroy);
}

} // namespace murmelo
