#include "MurmeloCore/Automation/AppAliases.h"

#include "MurmeloCore/Automation/IgnoringCase.h"
#include "MurmeloCore/Radar/AppIdentifiers.h"

#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <initializer_list>

namespace murmelo {

namespace {

namespace fnd = platform::foundation;

std::string normalised(std::string_view query) {
    const std::size_t b = query.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const std::size_t e = query.find_last_not_of(" \t");
    return fnd::lowercased(query.substr(b, e - b + 1));
}

AppAliases::Row row(std::string_view alias, std::string_view name, std::initializer_list<std::string_view> macIds,
                    bool call) {
    AppAliases::Row r{std::string(alias), {std::string(name), {}, call}};
    auto add = [&r](std::string_view id) {
        const bool seen = std::any_of(r.entry.ids.begin(), r.entry.ids.end(),
                                      [id](const std::string& known) { return IgnoringCase::equal(known, id); });
        if (!seen) r.entry.ids.emplace_back(id);
    };
    for (std::string_view mac : macIds) {
        add(mac);
        for (std::string_view linuxId : AppIdentifiers::linuxIds(mac)) add(linuxId);
    }
    return r;
}

} // namespace

const std::vector<AppAliases::Row>& AppAliases::table() {
    static const std::vector<Row> rows = {
        row("zoom", "Zoom", {"us.zoom.xos"}, true),
        row("teams", "Microsoft Teams", {"com.microsoft.teams2", "com.microsoft.teams"}, true),
        row("facetime", "FaceTime", {"com.apple.FaceTime"}, true),
        row("webex", "Webex", {"Cisco-Systems.Spark", "com.webex.meetingmanager"}, true),
        row("slack", "Slack", {"com.tinyspeck.slackmacgap"}, true),
        row("discord", "Discord", {"com.hnc.Discord"}, true),
        row("telegram", "Telegram", {"ru.keepcoder.Telegram", "org.telegram.desktop"}, true),
        row("whatsapp", "WhatsApp", {"net.whatsapp.WhatsApp", "desktop.WhatsApp"}, true),
        row("skype", "Skype", {"com.skype.skype"}, true),
        row("chrome", "Google Chrome", {"com.google.Chrome"}, false),
        // Safari's sound comes from WebKit processes, grouped under this id (as in CallApps).
        row("safari", "Safari", {"com.apple.WebKit"}, false),
        row("arc", "Arc", {"company.thebrowser.Browser"}, false),
        row("firefox", "Firefox", {"org.mozilla.firefox"}, false),
        row("edge", "Microsoft Edge", {"com.microsoft.edgemac"}, false),
        row("brave", "Brave", {"com.brave.Browser"}, false),
        row("yandex", "Yandex Browser", {"ru.yandex.desktop.yandex-browser"}, false),
        row("music", "Music", {"com.apple.Music"}, false),
        row("spotify", "Spotify", {"com.spotify.client"}, false),
        row("podcasts", "Podcasts", {"com.apple.podcasts"}, false),
    };
    return rows;
}

std::vector<AppAliases::Alias> AppAliases::callApps() {
    std::vector<Alias> out;
    for (const Row& r : table()) {
        if (r.entry.call) out.push_back(r.entry);
    }
    return out;
}

const AppAliases::Alias* AppAliases::alias(std::string_view spoken) {
    const std::string query = normalised(spoken);
    for (const Row& r : table()) {
        if (r.alias == query) return &r.entry;
    }
    return nullptr;
}

const AppAliases::Alias* AppAliases::aliasForId(std::string_view id) {
    for (const Row& r : table()) {
        for (const std::string& known : r.entry.ids) {
            if (IgnoringCase::equal(known, id)) return &r.entry;
        }
    }
    return nullptr;
}

std::optional<std::string> AppAliases::found(const WaitTarget& target, const std::vector<App>& apps) {
    for (const std::string& id : target.ids) {
        for (const App& app : apps) {
            if (IgnoringCase::equal(app.id, id)) return app.id;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AppAliases::resolve(std::string_view rawQuery, const std::vector<App>& apps) {
    const std::string query = normalised(rawQuery);
    if (query.empty()) return std::nullopt;
    if (query == "system" || query == "all") return std::string(system);
    for (const App& app : apps) {
        if (fnd::lowercased(app.id) == query) return app.id;
    }
    if (const Alias* entry = alias(query)) return found(WaitTarget{entry->ids, entry->name}, apps);
    for (const App& app : apps) {
        if (fnd::lowercased(app.name).starts_with(query)) return app.id;
    }
    return std::nullopt;
}

std::optional<AppAliases::WaitTarget> AppAliases::waitTarget(std::string_view rawQuery, const std::vector<App>& running) {
    const std::string query = normalised(rawQuery);
    if (query.empty() || query == "system" || query == "all") return std::nullopt;
    if (const Alias* entry = alias(query)) return WaitTarget{entry->ids, entry->name};
    if (const Alias* entry = aliasForId(query)) return WaitTarget{entry->ids, entry->name};
    for (const App& app : running) {
        if (fnd::lowercased(app.id) == query) return WaitTarget{{app.id}, app.name};
    }
    for (const App& app : running) {
        if (fnd::lowercased(app.name).starts_with(query)) return WaitTarget{{app.id}, app.name};
    }
    return std::nullopt;
}

} // namespace murmelo
