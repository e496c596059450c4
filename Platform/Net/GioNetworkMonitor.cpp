#include "Platform/Net/NetworkMonitor.h"

#include <gio/gio.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::net {

namespace {

struct ContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

class GioNetworkMonitor : public NetworkMonitor {
public:
    GioNetworkMonitor() : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {}

    ~GioNetworkMonitor() override {
        if (!thread_.joinable()) return;
        // Quit from inside the loop so that a quit before the loop runs is not lost.
        g_main_context_invoke(context_.get(), [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_.get());
        thread_.join();
    }

    void start(Handler handler) override {
        if (thread_.joinable()) return;
        handler_ = std::move(handler);
        thread_ = std::thread([this] { run(); });
    }

private:
    static void changed(GNetworkMonitor*, gboolean available, gpointer self) {
        static_cast<GioNetworkMonitor*>(self)->report(available);
    }

    void report(bool available) {
        // A C callback: nothing may escape.
        try {
            if (handler_) handler_(available);
        } catch (...) {
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), "app.murmelo.con"); // 15 characters at most
        g_main_context_push_thread_default(context_.get());
        // The monitor delivers its signals in the context that is thread-default when it is first made.
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        gulong id = g_signal_connect(monitor, "network-changed", G_CALLBACK(changed), this);
        report(g_network_monitor_get_network_available(monitor));
        g_main_loop_run(loop_.get());
        g_signal_handler_disconnect(monitor, id);
        g_main_context_pop_thread_default(context_.get());
    }

    std::unique_ptr<GMainContext, ContextDeleter> context_;
    std::unique_ptr<GMainLoop, LoopDeleter> loop_;
    Handler handler_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<NetworkMonitor> makeSystemNetworkMonitor() { return std::make_unique<GioNetworkMonitor>(); }

} // namespace platform::net
