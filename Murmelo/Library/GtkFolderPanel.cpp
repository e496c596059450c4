// The folder panel through GtkFileChooserNative, and the file manager over D-Bus.
//
// Thread contract: the main thread, with GTK initialised by the shell; chooseFolder runs the panel
// modally (gtk_native_dialog_run) and returns after it closed.
#include "Murmelo/Library/LibraryFolder.h"
#include "Murmelo/Library/GObjectRef.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace murmelo::library {

namespace {

class GtkPanel final : public FolderPanel {
public:
    std::optional<std::filesystem::path> chooseFolder(const std::string& prompt) override {
        GRef<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                      prompt.c_str(), nullptr));
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), FALSE);
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser.get()), TRUE);
        const gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get()));
        if (answer != GTK_RESPONSE_ACCEPT) return std::nullopt;
        GText file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
        if (!file) return std::nullopt;
        return std::filesystem::path(file.get());
    }
};

// Asks the file manager without blocking the main thread; when no file manager answers (none
// runs, or it refused), the folder opens with its default handler instead.
class DesktopReveal final : public FileReveal {
public:
    void showItem(const std::filesystem::path& file) override {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) {
            openFolder(file.parent_path());
            return;
        }
        GRef<GFile> location(g_file_new_for_path(file.c_str()));
        GText uri(g_file_get_uri(location.get()));
        const gchar* uris[] = {uri.get(), nullptr};
        auto* folder = new std::filesystem::path(file.parent_path());
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &DesktopReveal::answered, folder);
        g_object_unref(bus);
    }

    void openFolder(const std::filesystem::path& folder) override { openWithDefaultHandler(folder); }

private:
    static void openWithDefaultHandler(const std::filesystem::path& folder) {
        GRef<GFile> location(g_file_new_for_path(folder.c_str()));
        GText uri(g_file_get_uri(location.get()));
        g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr);
    }

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::filesystem::path> folder(static_cast<std::filesystem::path*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        if (!error) return;
        g_error_free(error);
        openWithDefaultHandler(*folder);
    }
};

} // namespace

std::shared_ptr<FolderPanel> gtkFolderPanel() { return std::make_shared<GtkPanel>(); }
std::shared_ptr<FileReveal> desktopFileReveal() { return std::make_shared<DesktopReveal>(); }

} // namespace murmelo::library
