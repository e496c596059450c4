/*
 * Names a record after the file or application it came from. A file gives its name without the
 * extension; otherwise the application id is looked up in a table of call applications, then the
 * given name is used, then a fixed word. The table is built once, on the first call that needs it,
 * and serves both title() and displayName().
 */
#include "MurmeloCore/Library/AutoTitle.h"

#include "MurmeloCore/Radar/AppIdentifiers.h"

#include "Platform/Foundation/Text.h"

namespace murmelo {

const std::unordered_map<std::string, std::string>& AutoTitle::callApps() {
    static const std::unordered_map<std::string, std::string> table = [] {
        static constexpr std::pair<std::string_view, std::string_view> rows[] = {
            {"us.zoom.xos", "Zoom"},
            {"com.microsoft.teams2", "Microsoft Teams"},
            {"com.microsoft.teams", "Microsoft Teams"},
            {"com.apple.FaceTime", "FaceTime"},
            {"ru.keepcoder.Telegram", "Telegram"},
            {"org.telegram.desktop", "Telegram"},
            {"net.whatsapp.WhatsApp", "WhatsApp"},
            {"desktop.WhatsApp", "WhatsApp"},
            {"com.tinyspeck.slackmacgap", "Slack"},
            {"com.hnc.Discord", "Discord"},
            {"Cisco-Systems.Spark", "Webex"},
            {"com.webex.meetingmanager", "Webex"},
        };
        std::unordered_map<std::string, std::string> map;
        // emplace() leaves an existing key alone. All macOS ids go in during this pass of their
        // own, so no Linux id added below can replace one; between equal Linux ids the earlier row
        // stays.
        for (const auto& [id, name] : rows) map.emplace(id, name);
        // What Linux reports for the same applications; a macOS id of the table always wins.
        for (const auto& [id, name] : rows) {
            for (std::string_view linuxId : AppIdentifiers::linuxIds(id)) map.emplace(linuxId, name);
        }
        return map;
    }();
    return table;
}

std::string AutoTitle::title(std::string_view appId, std::string_view appName, bool russian) {
    if (appId == "system") return russian ? "Звук системы" : "System sound";
    const auto& apps = callApps();
    if (auto it = apps.find(std::string(appId)); it != apps.end())
        return russian ? "Звонок в " + it->second : it->second + " call";
    // Trimming first makes a name of blanks count as empty, so it falls through to the fixed word.
    std::string name = platform::foundation::trimmed(appName);
    if (!name.empty()) return name;
    return russian ? "Расшифровка" : "Transcript";
}

std::string AutoTitle::title(const LibraryMeta& meta, bool russian) {
    // A file takes precedence: when both are set, the application is not looked at.
    if (meta.file) return baseName(meta.file->name);
    if (meta.app) return title(meta.app->id, meta.app->name, russian);
    return russian ? "Расшифровка" : "Transcript";
}

std::string AutoTitle::displayName(std::string_view appId, std::string_view appName) {
    // "system" skips the table and returns the given name, untrimmed and possibly empty; title()
    // has its own wording for that id.
    if (appId != "system") {
        const auto& apps = callApps();
        if (auto it = apps.find(std::string(appId)); it != apps.end()) return it->second;
    }
    return std::string(appName);
}

std::string AutoTitle::baseName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "talk.part1.mp3" gives "talk.part1", while ".env" has its only dot at 0 and stays whole.
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

} // namespace murmelo
