/*
 * Decides whether an automation command runs at once or asks the user first. A raw bundle id is
 * first turned into a sender with a lowercase id and a browser flag, or into no sender at all. The
 * decision then combines the kind of command, that sender and the stored trusted apps. Browsers
 * and system relays can never gain lasting trust, since the app that really caused the link stays
 * unknown behind them. Nothing here keeps state; the trust store is only read.
 */
#include "MurmeloCore/Automation/AutomationPolicy.h"

#include "MurmeloCore/Radar/AppIdentifiers.h"

#include "Platform/Foundation/Text.h"

#include <algorithm>

namespace murmelo {

namespace fnd = platform::foundation;

// Entries must be lowercase, because ids are lowercased before the comparison. The array size is
// part of the type, so it changes with the list.
const std::array<std::string_view, 26> AutomationPolicy::browsers = {
    "com.apple.safari",
    "com.apple.safaritechnologypreview",
    "com.google.chrome",
    "com.google.chrome.beta",
    "com.google.chrome.dev",
    "com.google.chrome.canary",
    "org.chromium.chromium",
    "company.thebrowser.browser",
    "company.thebrowser.dia",
    "org.mozilla.firefox",
    "org.mozilla.firefoxdeveloperedition",
    "org.mozilla.nightly",
    "com.microsoft.edgemac",
    "com.microsoft.edgemac.beta",
    "com.microsoft.edgemac.dev",
    "com.microsoft.edgemac.canary",
    "com.brave.browser",
    "com.brave.browser.beta",
    "com.brave.browser.nightly",
    "com.operasoftware.opera",
    "com.operasoftware.operagx",
    "com.vivaldi.vivaldi",
    "ru.yandex.desktop.yandex-browser",
    "com.kagi.kagimacos",
    "com.duckduckgo.macos.browser",
    "app.zen-browser.zen",
};

const std::array<std::string_view, 9> AutomationPolicy::relays = {
    "com.apple.loginwindow",
    "com.apple.coreservices.uiagent",
    "com.apple.coreservicesuiagent",
    "com.apple.launchservicesd",
    "com.apple.dock",
    "com.apple.systemuiserver",
    "com.apple.notificationcenterui",
    "com.apple.usernotificationcenter",
    "com.apple.controlcenter",
};

const std::array<std::pair<std::string_view, std::string_view>, 2> AutomationPolicy::friendlyNames = {{
    {"com.apple.workflowkit.backgroundshortcutrunner", "Shortcuts"},
    {"com.apple.shortcuts.events", "Shortcuts"},
}};

// Matched as plain prefixes: the second has no trailing dot, so it also covers ids that continue
// without one.
const std::array<std::string_view, 2> AutomationPolicy::webPrefixes = {"com.apple.safari.webapp.", "com.apple.webkit"};

namespace {

bool listed(std::string_view id) { return std::find(AutomationPolicy::browsers.begin(), AutomationPolicy::browsers.end(), id) != AutomationPolicy::browsers.end(); }

// True only for a dotted child: "com.google.chrome.beta" extends "com.google.chrome",
// "com.google.chromex" does not. The size check keeps the index in range.
bool extends(std::string_view id, std::string_view parent) {
    return !parent.empty() && id.size() > parent.size() && id.starts_with(parent) && id[parent.size()] == '.';
}

// The macOS browser id of a browser that Linux reports under one of its own identifiers.
bool linuxBrowser(std::string_view id) {
    for (const AppIdentifiers::Entry& entry : AppIdentifiers::table()) {
        if (!listed(fnd::lowercased(entry.macId))) continue;
        for (std::string_view linuxId : entry.linuxIds) {
            if (fnd::lowercased(linuxId) == id) return true;
        }
    }
    return false;
}

// Passes no https handlers, so a browser known only as a handler is not caught here; callers also
// test the sender's isBrowser flag.
bool untrustable(std::string_view lowerId) {
    return AutomationPolicy::isBrowser(lowerId, {}) || AutomationPolicy::isRelay(lowerId);
}

} // namespace

bool AutomationPolicy::isRelay(std::string_view bundleId) {
    const std::string id = fnd::lowercased(bundleId);
    return std::find(relays.begin(), relays.end(), id) != relays.end();
}

// Tries the fixed list, the web prefixes, the system's https handlers, children of either, and
// last the Linux ids. Handlers are lowercased first, as their case may differ.
bool AutomationPolicy::isBrowser(std::string_view bundleId, const Handlers& httpsHandlers) {
    const std::string id = fnd::lowercased(bundleId);
    if (listed(id)) return true;
    for (std::string_view prefix : webPrefixes) {
        if (id.starts_with(prefix)) return true;
    }
    std::set<std::string> handlers;
    for (const std::string& h : httpsHandlers) handlers.insert(fnd::lowercased(h));
    if (handlers.contains(id)) return true;
    for (const std::string& h : handlers) {
        if (extends(id, h)) return true;
    }
    for (std::string_view b : browsers) {
        if (extends(id, b)) return true;
    }
    return linuxBrowser(id);
}

// A missing, invalid, relay or own id gives no sender, which decide() treats as unknown.
// Validation runs on the trimmed id, before lowercasing.
std::optional<CommandSender> AutomationPolicy::sender(const std::optional<std::string>& bundleId,
                                                      const std::optional<std::string>& name,
                                                      const Handlers& httpsHandlers,
                                                      const std::optional<std::string>& ownBundleId,
                                                      const std::optional<std::string>& signer) {
    if (!bundleId) return std::nullopt;
    const std::string trimmed = fnd::trimmed(*bundleId);
    if (!TrustStore::isValidBundleId(trimmed)) return std::nullopt;
    const std::string id = fnd::lowercased(trimmed);
    if (isRelay(id)) return std::nullopt;
    if (ownBundleId && fnd::lowercased(*ownBundleId) == id) return std::nullopt;
    std::optional<std::string> shown = name;
    // A friendly name replaces even a name the caller supplied.
    for (const auto& [friendlyId, friendly] : friendlyNames) {
        if (friendlyId == id) shown = std::string(friendly);
    }
    return CommandSender(id, shown, isBrowser(id, httpsHandlers), signer);
}

AutomationPolicy::Decision AutomationPolicy::decide(const URLCommand& command, const CommandSource& source,
                                                    const TrustStore& trusted) {
    if (source.isIntent()) return Decision::run();
    // Only Start and Copy need consent. A Stop that also copies passes here, so its copy has to be
    // decided separately through copyPart().
    if (!command.as<URLCommand::Start>() && !command.as<URLCommand::Copy>()) return Decision::run();
    const auto& sender = source.sender;
    // Without a signer the bundle id alone proves nothing lasting, so the user is asked each time
    // with no lasting choice.
    if (!sender || !sender->signer || sender->isBrowser) return Decision::ask(false);
    if (isAllowed(sender, trusted)) return Decision::run();
    return Decision::ask(!untrustable(sender->bundleId));
}

bool AutomationPolicy::isAllowed(const std::optional<CommandSender>& sender, const TrustStore& trusted) {
    // Must come first: it guarantees a sender with a signer, which the lines below dereference.
    if (!mayAllowAlways(sender) || trusted.isEmpty()) return false;
    const auto it = trusted.apps.find(sender->bundleId);
    // The signer must match as well, so another program using a trusted bundle id is not allowed.
    return it != trusted.apps.end() && it->second.signer == *sender->signer;
}

bool AutomationPolicy::mayAllowAlways(const std::optional<CommandSender>& sender) {
    return sender && sender->signer && !sender->isBrowser && !untrustable(sender->bundleId);
}

// Extracts the copy of a Stop as a command of its own; a plain Stop or any other command yields
// nothing.
std::optional<URLCommand> AutomationPolicy::copyPart(const URLCommand& command) {
    if (const auto* stop = command.as<URLCommand::Stop>(); stop && stop->copy)
        return URLCommand{URLCommand::Copy{*stop->copy}};
    return std::nullopt;
}

} // namespace murmelo
