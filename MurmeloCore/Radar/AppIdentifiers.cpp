/*
 * Translates between macOS bundle ids and Linux ids by scanning one constant table. Forward and
 * reverse lookups read the same rows, and sameApp builds on the reverse one to bring both ids to a
 * common form before comparing.
 */
#include "MurmeloCore/Radar/AppIdentifiers.h"

#include <algorithm>

namespace murmelo {

// Built on the first call and kept until the program ends, so the views and spans that the lookups
// hand out stay valid for callers.
const std::vector<AppIdentifiers::Entry>& AppIdentifiers::table() {
    // Flatpak ids that equal the macOS id (com.google.Chrome, org.mozilla.firefox, com.brave.Browser,
    // com.vivaldi.Vivaldi) need no entry: they match the catalogue row itself.
    static const std::vector<Entry> entries = {
        {"us.zoom.xos", {"us.zoom.Zoom", "Zoom", "zoom"}},
        {"com.microsoft.teams2", {"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"}},
        {"com.microsoft.teams", {"teams", "teams-insiders"}},
        {"Cisco-Systems.Spark", {"webex", "CiscoCollabHost"}},
        {"com.google.Chrome", {"google-chrome", "google-chrome-stable", "chrome"}},
        {"com.microsoft.edgemac", {"microsoft-edge", "microsoft-edge-stable", "msedge", "com.microsoft.Edge"}},
        {"org.mozilla.firefox", {"firefox", "firefox-esr", "firefox-bin"}},
        {"com.brave.Browser", {"brave-browser", "brave"}},
        {"com.operasoftware.Opera", {"opera", "com.opera.Opera"}},
        {"com.vivaldi.Vivaldi", {"vivaldi-stable", "vivaldi", "vivaldi-bin"}},
        {"ru.yandex.desktop.yandex-browser", {"yandex-browser", "yandex-browser-stable", "yandex_browser"}},
        {"org.telegram.desktop", {"telegram-desktop", "Telegram"}},
        {"com.tinyspeck.slackmacgap", {"slack", "com.slack.Slack"}},
        {"com.hnc.Discord", {"discord", "Discord", "com.discordapp.Discord"}},
        {"net.whatsapp.WhatsApp", {"whatsapp-for-linux", "com.github.eneshecan.WhatsAppForLinux"}},
    };
    return entries;
}

std::span<const std::string_view> AppIdentifiers::linuxIds(std::string_view macId) {
    for (const Entry& e : table()) {
        if (e.macId == macId) return e.linuxIds;
    }
    return {};
}

std::optional<std::string_view> AppIdentifiers::macId(std::string_view linuxId) {
    for (const Entry& e : table()) {
        // The match is exact and case-sensitive, which is why "Zoom" and "zoom" are both listed.
        // The first row containing the id wins, so an id placed in two rows would always resolve
        // to the earlier one.
        if (std::find(e.linuxIds.begin(), e.linuxIds.end(), linuxId) != e.linuxIds.end()) return e.macId;
    }
    return std::nullopt;
}

bool AppIdentifiers::sameApp(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // An id that is not in a Linux list stands for itself, which covers macOS ids and unknown
    // ones. "firefox" and "org.mozilla.firefox" both become the latter and match; "teams" and
    // "teams-for-linux" lead to different macOS ids and do not.
    const std::string_view ma = macId(a).value_or(a);
    const std::string_view mb = macId(b).value_or(b);
    return ma == mb;
}

} // namespace murmelo
