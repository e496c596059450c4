/*
 * Shows a file in the desktop's file manager by calling ShowItems over the session bus, either
 * without waiting for the reply or blocking until it comes. Both ways fall back to opening the
 * parent folder when there is no bus or the call fails.
 */
#include "Murmelo/Shared/FileManager1.h"

#include "Murmelo/Shared/AppLog.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace murmelo {

namespace {

std::string uriOf(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

GVariant* showItemsArguments(const std::filesystem::path& file) {
    std::string uri = uriOf(file);
    const gchar* uris[] = {uri.c_str(), nullptr};
    // The result is a floating reference that the D-Bus call takes over, so callers don't release
    // it.
    return g_variant_new("(^ass)", uris, ""); // copies the strings
}

constexpr const char* service = "org.freedesktop.FileManager1";
constexpr const char* object = "/org/freedesktop/FileManager1";

} // namespace

void openFolder(const std::filesystem::path& folder) {
    std::string uri = uriOf(folder);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) && error)
        mrmLog(std::string("reveal: ") + error->message);
    if (error) g_error_free(error);
}

void showInFileManager(const std::filesystem::path& file) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        openFolder(file.parent_path());
        return;
    }
    // The reply arrives after this function has returned, so the path lives on the heap; the
    // callback's unique_ptr frees it on success and failure alike.
    auto* folder = new std::filesystem::path(file.parent_path());
    g_dbus_connection_call(
        bus, service, object, service, "ShowItems", showItemsArguments(file), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::filesystem::path> folder(static_cast<std::filesystem::path*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            if (!error) return;
            g_error_free(error);
            openFolder(*folder);
        },
        folder);
    // The pending call keeps its own reference to the connection.
    g_object_unref(bus);
}

// Blocks for up to 3 seconds on the call, so it needs no running main loop to get the reply,
// unlike showInFileManager.
void showInFileManagerNow(const std::filesystem::path& file) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // No error is collected, since a null reply is enough to choose the fallback.
        GVariant* reply = g_dbus_connection_call_sync(bus, service, object, service, "ShowItems", showItemsArguments(file),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
    }
    openFolder(file.parent_path());
}

} // namespace murmelo
