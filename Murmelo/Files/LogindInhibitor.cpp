/*
 * Asks logind over D-Bus for an idle inhibitor and wraps the descriptor it answers with in a
 * token, whose destructor closes it. Each step that fails goes through one helper that logs and
 * returns null, so callers must expect a null token.
 */
#include "Murmelo/Files/LogindInhibitor.h"

#include "Murmelo/Shared/AppLog.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <unistd.h>

namespace murmelo {

namespace {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

class FdToken final : public IdleInhibitor::Token {
public:
    explicit FdToken(int fd) : fd_(fd) {}
    ~FdToken() override { ::close(fd_); }

private:
    int fd_;
};

} // namespace

LogindInhibitor::LogindInhibitor(Log log)
    : log_(log ? std::move(log) : Log([](std::string_view line) { mrmLog(line); })) {}

std::unique_ptr<IdleInhibitor::Token> LogindInhibitor::inhibit(const std::string& why) {
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    // Reads error by reference, so it reports what the latest call set, then frees it; it must
    // therefore be the last thing done before returning. "no answer" covers a failure that set no
    // GError.
    auto fail = [&](const char* step) -> std::unique_ptr<Token> {
        log_(std::string("file: no idle inhibition (") + step + ": " + (error ? error->message : "no answer") + ")");
        if (error) g_error_free(error);
        return nullptr;
    };
    if (!bus) return fail("system bus");
    GUnixFDList* fds = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle", "Murmelo", why.c_str(), "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &fds, nullptr, &error));
    // Takes ownership before the check below, so an early return releases the list too.
    std::unique_ptr<GUnixFDList, ObjectUnref> owned(fds);
    if (!reply || !fds) return fail("Inhibit");
    gint32 index = -1;
    // The reply holds an index into the descriptor list, not the descriptor itself.
    g_variant_get(reply.get(), "(h)", &index);
    // This call duplicates the descriptor, so the token's copy stays open when the list is
    // released.
    const int fd = g_unix_fd_list_get(fds, index, &error);
    if (fd < 0) return fail("g_unix_fd_list_get");
    return std::make_unique<FdToken>(fd);
}

} // namespace murmelo
