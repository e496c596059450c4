#pragma once
// The one table from the macOS bundle identifiers that the catalogues are written with to the
// identifiers Linux reports for the same application: desktop-entry ids, Flatpak ids and
// executable names. A Linux id belongs to at most one application; ids compare exactly.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace murmelo {

struct AppIdentifiers {
    struct Entry {
        std::string_view macId;
        std::vector<std::string_view> linuxIds;
    };

    static const std::vector<Entry>& table();
    // The Linux ids of an application known by its macOS id; empty when there are none.
    static std::span<const std::string_view> linuxIds(std::string_view macId);
    // The macOS id of the application that Linux reports by this id.
    static std::optional<std::string_view> macId(std::string_view linuxId);
    // Both ids name the same application: equal, or one is the other's macOS id, or both are
    // Linux ids of one macOS id.
    static bool sameApp(std::string_view a, std::string_view b);
};

} // namespace murmelo
