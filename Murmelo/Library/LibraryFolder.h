#pragma once
// The notes folder the user may choose instead of the application's own: the folder panel, the
// choice kept in the user defaults, whether the folder can be used now and its label for the page;
// and showing a note or the notes folder in the file manager.
//
// The choice is kept under "libraryFolderBookmark" as {"path": absolute folder path}. A folder that
// is gone, or on a volume that is not mounted, still resolves to its path, unavailable; nothing is
// ever mounted.
//
// Thread contract: resolve, label and isReachable may be called from any thread (the facade calls
// them on the store's queue "mrm.library"); choose and the file manager calls on the main thread.
#include "Platform/Foundation/Json.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::library {

// The modal folder panel.
class FolderPanel {
public:
    virtual ~FolderPanel() = default;
    // Folders only, one, new folders allowed, the confirm button titled `prompt`; none on cancel.
    virtual std::optional<std::filesystem::path> chooseFolder(const std::string& prompt) = 0;
};

// GtkFileChooserNative (the desktop portal's chooser where one runs).
std::shared_ptr<FolderPanel> gtkFolderPanel();

// The file manager.
class FileReveal {
public:
    virtual ~FileReveal() = default;
    // The file shown selected in its folder.
    virtual void showItem(const std::filesystem::path& file) = 0;
    virtual void openFolder(const std::filesystem::path& folder) = 0;
};

// org.freedesktop.FileManager1.ShowItems on the session bus, else the folder through its default
// handler (GIO); never a shell command.
std::shared_ptr<FileReveal> desktopFileReveal();

struct LibraryFolder {
    static constexpr const char* bookmarkKey = "libraryFolderBookmark";

    struct Resolved {
        std::filesystem::path url;
        bool available = false;

        bool operator==(const Resolved&) const = default;
    };

    // The chosen folder and whether it can be used now; none without a usable choice.
    static std::optional<Resolved> resolve(const platform::defaults::UserDefaults& defaults);
    // Shows the panel between hidePopover(true) and hidePopover(false), whatever the answer.
    static std::optional<std::filesystem::path> choose(FolderPanel& panel, const std::function<void(bool)>& hidePopover,
                                                       bool russian);
    // "Documents › Notes", "USB › Notes", …
    static std::string label(const std::filesystem::path& folder);
    // Not in a Trash, an existing folder, writable.
    static bool isReachable(const std::filesystem::path& folder);
    // The stored form of a choice; none for a path that is not absolute.
    static std::optional<platform::foundation::Json> bookmark(const std::filesystem::path& folder);
};

} // namespace murmelo::library
