#pragma once
// The status menu and the About text as plain data: the rows to show for the current state (built
// afresh on every opening) and the About panel's credits, in English or Russian. The shell turns
// them into a GtkMenu and a GtkAboutDialog.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmelo::shell {

struct MenuRow {
    std::string title;
    std::string action; // empty for a separator
    bool checked = false;
    bool separator = false;
    std::string key; // key equivalent, "q" for quit only

    static MenuRow line() { return {"", "", false, true, ""}; }
    bool operator==(const MenuRow&) const = default;
};

// Action ids of the menu's own rows; the feature sections bring their own.
namespace MenuAction {
inline constexpr const char* openFromMenu = "openFromMenu";
inline constexpr const char* togglePin = "togglePin";
inline constexpr const char* resetPanel = "resetPanel";
inline constexpr const char* toggleLoginItem = "toggleLoginItem";
inline constexpr const char* checkForUpdates = "checkForUpdates";
inline constexpr const char* showAbout = "showAbout";
inline constexpr const char* quit = "quit";
} // namespace MenuAction

struct StatusMenuState {
    std::optional<std::string> updateVersion; // the version of a waiting update
    bool pinned = false;
    bool loginItemAvailable = false;
    bool loginItemEnabled = false;
    bool updaterPresent = false;
    bool russian = false;
    // Rows the feature sections contribute, each at its fixed place.
    std::vector<MenuRow> radarOffer, library, files, captions, radar, links;
};

std::vector<MenuRow> statusMenuRows(const StatusMenuState& state);

// A piece of the About credits: plain text, or a link's title with its address.
struct AboutPiece {
    std::string text;
    std::optional<std::string> address;
    bool operator==(const AboutPiece&) const = default;
};

// The intro and the links; the notices link only when "ThirdPartyNotices.txt" is in the bundle.
std::vector<AboutPiece> aboutText(bool russian, const std::filesystem::path& bundleFolder);

// A file:// address for an absolute path, unreserved characters and "/" kept as they are.
std::string fileAddress(const std::filesystem::path& path);

} // namespace murmelo::shell
