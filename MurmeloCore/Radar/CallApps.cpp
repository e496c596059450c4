/*
 * Recognises applications that can carry a call and gives their kind, waiting time, grouping id
 * and display name. The rows are keyed by macOS ids; app tries the id as given and then its macOS
 * counterpart from AppIdentifiers, so Linux ids need no rows here. displayName relies on that
 * lookup and falls back to what the caller knows.
 */
#include "MurmeloCore/Radar/CallApps.h"

#include "MurmeloCore/Radar/AppIdentifiers.h"

#include <unordered_map>

namespace murmelo {

const std::vector<CallApp>& CallApps::all() {
    static const std::vector<CallApp> rows = {
        {"us.zoom.xos", "Zoom", CallKind::meeting},
        {"com.microsoft.teams2", "Microsoft Teams", CallKind::meeting},
        {"com.microsoft.teams", "Microsoft Teams", CallKind::meeting},
        {"com.apple.FaceTime", "FaceTime", CallKind::meeting},
        {"Cisco-Systems.Spark", "Webex", CallKind::meeting},
        {"com.cisco.webexmeetingsapp", "Webex", CallKind::meeting},
        {"com.webex.meetingmanager", "Webex", CallKind::meeting},
        {"com.google.Chrome", std::nullopt, CallKind::browser},
        {std::string(safariGroup), "Safari", CallKind::browser},
        {"company.thebrowser.Browser", std::nullopt, CallKind::browser},
        {"com.microsoft.edgemac", std::nullopt, CallKind::browser},
        {"org.mozilla.firefox", std::nullopt, CallKind::browser},
        {"com.brave.Browser", std::nullopt, CallKind::browser},
        {"com.operasoftware.Opera", std::nullopt, CallKind::browser},
        {"com.vivaldi.Vivaldi", std::nullopt, CallKind::browser},
        {"ru.yandex.desktop.yandex-browser", std::nullopt, CallKind::browser},
    };
    return rows;
}

const CallApp* CallApps::app(std::string_view id) {
    // The map points into the vector held by all(), which must therefore never change after it is
    // built.
    static const auto byId = [] {
        std::unordered_map<std::string_view, const CallApp*> map;
        for (const CallApp& row : all()) map.emplace(row.id, &row); // the first row of an id wins
        return map;
    }();
    if (auto it = byId.find(id); it != byId.end()) return it->second;
    // "zoom" is no key itself but translates to "us.zoom.xos" and finds that row. "slack"
    // translates too, yet its macOS id has no row, so the answer is null and callers must check
    // for it.
    if (auto mac = AppIdentifiers::macId(id)) {
        if (auto it = byId.find(*mac); it != byId.end()) return it->second;
    }
    return nullptr;
}

// Anything that is not a meeting gets the longer wait, including a kind added later.
double CallApps::waitSeconds(CallKind kind) { return kind == CallKind::meeting ? 3.0 : 8.0; }

std::string CallApps::groupId(std::string_view bundleId) {
    // Safari's row is keyed by safariGroup, so its bundle id is exchanged for that key; other ids
    // pass through unchanged.
    if (bundleId == "com.apple.Safari") return std::string(safariGroup);
    return std::string(bundleId);
}

std::string CallApps::displayName(std::string_view id, const std::optional<std::string>& appName) {
    // A row's own name beats the reported one. Rows without a name, such as Chrome's, use appName,
    // and a missing or empty appName leaves the raw id, so the result is empty only for an empty
    // id or an empty row name.
    if (const CallApp* row = app(id); row && row->name) return *row->name;
    if (appName && !appName->empty()) return *appName;
    return std::string(id);
}

} // namespace murmelo
