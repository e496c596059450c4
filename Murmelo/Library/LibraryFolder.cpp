/*
 * Turns the folder choice stored in the user defaults into a path plus a flag for whether it can
 * be used now, and turns a newly chosen path into the form that is stored. An unavailable folder
 * still resolves, so the choice outlives an unplugged disk. The panel and the defaults are passed
 * in, and no state is kept between calls.
 */
#include "Murmelo/Library/LibraryFolder.h"
#include "Murmelo/Library/GObjectRef.h"

#include "MurmeloCore/Library/NoteNames.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/BaseDirectories.h"

#include <gio/gio.h>

#include <sys/stat.h>
#include <unistd.h>

namespace murmelo::library {

namespace {

// The name of the mounted volume holding the folder; none for the system's own disk.
std::optional<std::string> volumeName(const std::filesystem::path& folder) {
    GRef<GFile> file(g_file_new_for_path(folder.c_str()));
    // A failed lookup gives a null mount, which counts as no volume; no error object is asked for,
    // so none has to be freed.
    GRef<GMount> mount(g_file_find_enclosing_mount(file.get(), nullptr, nullptr));
    if (!mount) return std::nullopt;
    // The caller owns this string, so it is copied and then freed.
    char* name = g_mount_get_name(mount.get());
    if (!name) return std::nullopt;
    std::string text(name);
    g_free(name);
    return text;
}

} // namespace

std::optional<LibraryFolder::Resolved> LibraryFolder::resolve(const platform::defaults::UserDefaults& defaults) {
    const auto data = defaults.dictionary(bookmarkKey);
    if (!data) return std::nullopt;
    const auto path = data->find("path");
    if (path == data->end() || !path->is_string()) return std::nullopt;
    const std::filesystem::path url(path->get<std::string>());
    // A relative path would depend on the working directory, so it counts as no choice.
    if (!url.is_absolute()) return std::nullopt;
    return Resolved{url.lexically_normal(), isReachable(url)};
}

std::optional<std::filesystem::path> LibraryFolder::choose(FolderPanel& panel, const std::function<void(bool)>& hidePopover,
                                                           bool russian) {
    if (hidePopover) hidePopover(true);
    auto url = panel.chooseFolder(russian ? "Выбрать эту папку" : "Use This Folder");
    if (hidePopover) hidePopover(false);
    return url;
}

std::string LibraryFolder::label(const std::filesystem::path& folder) {
    // GIO names no volume for the system's own disk; the file manager calls it "Computer".
    return NoteNames::friendlyPath(folder, platform::foundation::homeDirectory(), volumeName(folder).value_or("Computer"));
}

bool LibraryFolder::isReachable(const std::filesystem::path& folder) {
    // Checked first, because a folder in the Trash is still a writable directory and would pass
    // the tests below.
    if (NoteNames::isInTrash(folder)) return false;
    // stat follows symbolic links, so a link to a folder is accepted.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return ::access(folder.c_str(), W_OK) == 0;
}

std::optional<platform::foundation::Json> LibraryFolder::bookmark(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return std::nullopt;
    // Stored in normal form: "/data/x/../notes" is kept as "/data/notes".
    return platform::foundation::Json{{"path", folder.lexically_normal().string()}};
}

} // namespace murmelo::library
