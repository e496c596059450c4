#pragma once
// Launch at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/app.murmelo.Murmelo.desktop),
// written atomically and removed when turned off.
// Thread contract: main thread.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace murmelo::shell {

struct LoginItem {
    // The program that starts at login: $APPIMAGE when set, else this process's executable.
    static std::filesystem::path program();
    // False for a copy that runs from under the temporary folder or from a removable volume
    // (/media, /run/media): it will not be there at the next login.
    static bool available(const std::optional<std::filesystem::path>& program = std::nullopt);
    static std::filesystem::path entry();
    // The entry exists, is ours, and is not switched off (Hidden, X-GNOME-Autostart-enabled=false).
    static bool enabled();
    // {"enabled": …, "approval": false}, or {"enabled": false, "unavailable": true}.
    static nlohmann::json change(bool on, const std::optional<std::filesystem::path>& program = std::nullopt);
};

} // namespace murmelo::shell
