// Showing a file on the private session bus of scripts/with-xvfb: a stand-in file manager owns
// org.freedesktop.FileManager1 on a thread of its own and records what it was asked to show.
#include "Murmelo/Shared/FileManager1.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

class StandInFileManager {
public:
    StandInFileManager() {
        // Started in the body and not in the initializer list, so the members that run() uses,
        // declared after thread_, already exist.
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        // Returns once loop_ is set and the name request is settled, so a test can call the
        // service at once.
        ready_.wait(lock, [this] { return started_; });
    }
    ~StandInFileManager() {
        g_main_loop_quit(loop_);
        // run() works on the members until it returns, so they may not be destroyed before the
        // join.
        thread_.join();
    }

    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Needs no lock: owned_ is written before started_ is set under the mutex, and not again after
    // the constructor returns.
    bool owned() const { return owned_; }

private:
    void run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default at registration.
        // Pushed any later, the calls would go to the default context of the process and not to
        // this thread.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = nullptr;
        if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            bus = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
        if (bus) {
            static const GDBusInterfaceVTable vtable = {&StandInFileManager::call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) {
                guint32 answer = 0;
                g_variant_get(r, "(u)", &answer);
                // In D-Bus, 1 means primary owner. Another answer, such as 2 for waiting in the
                // queue, means that calls would go to somebody else.
                owned_ = answer == 1;
                g_variant_unref(r);
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Set even when there is no bus, since the constructor would otherwise wait forever;
            // owned_ then stays false.
            started_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        if (bus) g_object_unref(bus);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StandInFileManager*>(data);
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // The format allocates the iterator, which is freed below, but borrows the strings from
        // parameters. They are therefore copied into shown_.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
        }
        g_variant_iter_free(uris);
        // An empty reply, sent after the URIs are stored. A caller that waited for it finds them
        // in shown() without further waiting.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool owned_ = false;
    std::vector<std::string> shown_;
};

// Serves the default main context of the test thread for up to five seconds. The inner loop
// handles what is pending without blocking, so the deadline is checked again after each short
// sleep.
bool pumpUntil(const std::function<bool()>& done) {
    gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return done();
}

} // namespace

TEST(FileManager, ShowsTheFileAsAnEscapedUriWithAndWithoutWaiting) {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private bus of scripts/with-xvfb";
    StandInFileManager manager;
    // If something else on the bus held the name, it would receive the requests and the list here
    // would stay empty.
    ASSERT_TRUE(manager.owned());

    murmelo::showInFileManager("/tmp/a folder/talk #1.md");
    // This form returns before the answer, so the loop has to run until the request arrives.
    ASSERT_TRUE(pumpUntil([&] { return manager.shown().size() == 1; }));
    // The space becomes %20 and the hash sign %23; left as it is, the hash would start a URI
    // fragment and cut the name short.
    EXPECT_EQ(manager.shown()[0], "file:///tmp/a%20folder/talk%20%231.md");

    // The synchronous form is answered while this thread waits: the stand-in runs on its own.
    murmelo::showInFileManagerNow("/tmp/moved/Murmelo");
    // Checked without pumping the loop, because the call has already waited for the reply.
    ASSERT_EQ(manager.shown().size(), 2u);
    EXPECT_EQ(manager.shown()[1], "file:///tmp/moved/Murmelo");
}
