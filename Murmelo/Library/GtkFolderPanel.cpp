// The folder panel through GtkFileChooserNative, and the file manager over D-Bus.
//
// Thread contract: the main thread, with GTK initialised by the shell; chooseFolder runs the panel
// modally (gtk_native_dialog_run) and returns after it closed.
#include "Murmelo/Library/LibraryFolder.h"
#include "Murmelo/Library/GObjectRef.h"
#include "Murmelo/Shared/FileManager1.h"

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

class DesktopReveal final : public FileReveal {
public:
    void showItem(const std::filesystem::path& file) override { showInFileManager(file); }
    void openFolder(const std::filesystem::path& folder) override { murmelo::openFolder(folder); }
};

} // namespace

std::shared_ptr<FolderPanel> gtkFolderPanel() { return std::make_shared<GtkPanel>(); }
std::shared_ptr<FileReveal> desktopFileReveal() { return std::make_shared<DesktopReveal>(); }

} // namespace murmelo::library
