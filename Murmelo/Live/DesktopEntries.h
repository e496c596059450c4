#pragma once
// The desktop entries of the installed applications, read from the "applications" folders of the
// XDG data folders: what names an application on Linux (its desktop-entry id), its display name
// and icon, whether it is a regular application with a window, and which executable it starts.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct DesktopEntry {
    std::string id;                  // file name without ".desktop", subfolders joined with "-"
    std::string name;                // in the first preferred language that has one
    std::optional<std::string> icon; // an icon name or path, as written
    bool regular = false;            // an application the user starts, shown in menus
};

class DesktopEntries {
public:
    // $XDG_DATA_HOME, then $XDG_DATA_DIRS (by default /usr/local/share and /usr/share).
    static std::vector<std::filesystem::path> dataFolders();
    // Where two folders hold the same id, the first folder wins. Languages are tags like "ru-RU".
    static DesktopEntries load(const std::vector<std::filesystem::path>& folders,
                               const std::vector<std::string>& languages);

    const DesktopEntry* byId(std::string_view id) const;
    // The entry whose Exec line starts an executable of this base name.
    const DesktopEntry* byExecutable(std::string_view name) const;

private:
    std::map<std::string, DesktopEntry, std::less<>> entries_;
    std::map<std::string, std::string, std::less<>> executables_; // base name -> id
};

} // namespace murmelo
