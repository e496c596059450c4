/*
 * Turns launch at login on and off by writing or deleting one desktop entry in the autostart
 * folder, and reads the state back from that same file. Nothing is kept in memory, so an edit made
 * to the entry by other software shows at the next query. A change first checks the program's
 * path, then writes or removes the entry, and ends by asking the reader, so its answer tells what
 * is on disk rather than what was requested.
 */
#include "Murmelo/Shell/LoginItem.h"

#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shell/DesktopPaths.h"
#include "Platform/Foundation/BaseDirectories.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

namespace murmelo::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* group = "Desktop Entry";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

} // namespace

// Inside an AppImage the executable link points into a mount that goes away on exit, so the
// image's own path comes first. A failed link read gives an empty path, which available() refuses.
fs::path LoginItem::program() {
    const char* image = std::getenv("APPIMAGE");
    if (image && image[0] == '/') return image;
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
}

bool LoginItem::available(const std::optional<fs::path>& given) {
    auto path = given.value_or(program());
    if (path.empty()) return false;
    return !isBelow(path, temporaryFolder()) && !isBelow(path, "/media") && !isBelow(path, "/run/media");
}

fs::path LoginItem::entry() { return platform::foundation::configHome() / "autostart" / "app.murmelo.Murmelo.desktop"; }

bool LoginItem::enabled() {
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), entry().c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    // A missing Hidden key reads as FALSE, so no error is needed here; the next key defaults to on
    // and has to tell absent from false.
    if (g_key_file_get_boolean(file.get(), group, "Hidden", nullptr)) return false;
    GError* error = nullptr;
    gboolean on = g_key_file_get_boolean(file.get(), group, "X-GNOME-Autostart-enabled", &error);
    if (error) {
        g_error_free(error);
        on = TRUE; // absent: enabled
    }
    return on;
}

nlohmann::json LoginItem::change(bool on, const std::optional<fs::path>& given) {
    auto path = given.value_or(program());
    if (!available(path)) return {{"enabled", false}, {"unavailable", true}};
    if (on) {
        std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
        g_key_file_set_string(file.get(), group, "Type", "Application");
        g_key_file_set_string(file.get(), group, "Name", "Murmelo");
        g_key_file_set_string(file.get(), group, "Exec", execQuoted(path.string()).c_str());
        g_key_file_set_string(file.get(), group, "Icon", "app.murmelo.Murmelo");
        g_key_file_set_boolean(file.get(), group, "Terminal", FALSE);
        g_key_file_set_boolean(file.get(), group, "X-GNOME-Autostart-enabled", TRUE);
        // A failure here needs no report of its own: the save below then fails too and is logged.
        std::error_code ignored;
        fs::create_directories(entry().parent_path(), ignored);
        GError* error = nullptr;
        // g_key_file_save_to_file writes through a temporary file and a rename.
        if (!g_key_file_save_to_file(file.get(), entry().c_str(), &error)) {
            mrmLog(std::string("login item: ") + (error ? error->message : "cannot write the autostart entry"));
            if (error) g_error_free(error);
        }
    } else {
        std::error_code error;
        // Removing an entry that does not exist is no error, so turning off twice stays silent.
        fs::remove(entry(), error);
        if (error) mrmLog("login item: " + error.message());
    }
    return {{"enabled", enabled()}, {"approval", false}};
}

} // namespace murmelo::shell
