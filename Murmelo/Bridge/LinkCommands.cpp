/*
 * Opens the site's links for the page, keeps the update announcement in the user defaults, and
 * plays cues and counts uses as the session changes state. install() first has noteLaunch() settle
 * the stored announcement and then scheduleEnd() set a timer from what is stored, so their order
 * matters. After that the commands, linksState() and the timer work on the same record under
 * WhatsNew::pendingKey: opening or seeing the news removes it, and endIfDue() removes it once it
 * is no longer announced.
 */
#include "Murmelo/Bridge/LinkCommands.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "MurmeloCore/Shared/SiteLinks.h"
#include "MurmeloCore/Shared/WhatsNew.h"
#include "Platform/Defaults/UserDefaults.h"

#include <stdexcept>

namespace murmelo {

namespace {

using Json = nlohmann::json;

// A missing record is passed on as a null pointer, so fromStored() alone decides what counts as a
// pending announcement.
std::optional<WhatsNew::Pending> storedPending(const platform::defaults::UserDefaults& defaults) {
    auto stored = defaults.object(WhatsNew::pendingKey);
    return WhatsNew::Pending::fromStored(stored ? &*stored : nullptr);
}

} // namespace

LinkCommands::LinkCommands(Token, std::weak_ptr<Bridge> bridge, Services services)
    : bridge_(std::move(bridge)), services_(std::move(services)) {}

// Info that is not an object, lacks the key or holds something other than a string there gives
// "dev".
std::string LinkCommands::appVersion(const Json& info) {
    auto version = info.is_object() ? info.find("CFBundleShortVersionString") : info.end();
    if (info.is_object() && version != info.end() && version->is_string()) return version->get<std::string>();
    return "dev";
}

std::shared_ptr<LinkCommands> LinkCommands::install(const std::shared_ptr<Bridge>& bridge, Services services) {
    if (!bridge) throw std::invalid_argument("LinkCommands needs a bridge");
    auto links = std::make_shared<LinkCommands>(Token{}, bridge, std::move(services));
    links->noteLaunch();
    // Must follow make_shared: it takes weak_from_this(), which is still empty inside the
    // constructor.
    links->scheduleEnd();

    if (links->services_.session) {
        // Owned by the reaction; changed only on the session's queue, one change at a time.
        auto cues = std::make_shared<SessionCues>();
        std::weak_ptr<LinkCommands> weak = links;
        auto main = bridge->services().main;
        links->services_.session->setOnStateChange([cues, weak, main](const std::string& from, const std::string& to) {
            // Asked on each change, before the early return, so cues also sees the transitions
            // that make no sound.
            auto cue = cues->cue(from, to);
            bool counts = SessionCues::countsUse(from, to);
            if (!cue && !counts) return;
            main->post([weak, cue, counts] {
                auto links = weak.lock();
                auto bridge = links ? links->bridge_.lock() : nullptr;
                // The setting is read when the posted work runs, so a sound follows the choice at
                // that moment. Playing needs the bridge for its settings; counting a use below
                // does not.
                if (cue && bridge && bridge->settings().sounds && links->services_.sounds) links->services_.sounds->play(*cue);
                if (counts && links && links->services_.noteUse) links->services_.noteUse();
            });
        });
    }

    std::weak_ptr<LinkCommands> weak = links;
    // The command handlers own links and so keep it alive, while links holds the bridge weakly.
    bridge->setCommand("openLink", [links](const Json& args, const BridgeReply& reply) {
        auto bridge = links->bridge_.lock();
        // "chrome" is the only name accepted; any other, or none, gets an error and leaves
        // chromeLinkSeen as it was.
        if (!bridge || BridgeArgs::string(args, "link") != "chrome") return reply.error("unknown link");
        links->open(SiteLinks::chromeExtension(links->services_.site, "menu"));
        bridge->services().defaults->set("chromeLinkSeen", true);
        reply(std::nullopt);
    });
    bridge->setCommand("openWhatsNew", [links](const Json&, const BridgeReply& reply) {
        if (auto bridge = links->bridge_.lock()) {
            links->open(SiteLinks::changelog(links->services_.site, appVersion(bridge->services().info)));
            bridge->services().defaults->remove(WhatsNew::pendingKey);
        }
        reply(std::nullopt);
    });
    bridge->setCommand("whatsNewSeen", [links](const Json&, const BridgeReply& reply) {
        if (auto bridge = links->bridge_.lock()) bridge->services().defaults->remove(WhatsNew::pendingKey);
        reply(std::nullopt);
    });
    bridge->setStateSource(Bridge::StatePart::links, [weak] {
        auto links = weak.lock();
        return links ? links->linksState() : Json::object();
    });
    return links;
}

// Worked out anew from the stored record, the running version and the clock on each call, so a
// change in any of them shows the next time.
std::optional<std::string> LinkCommands::announced() const {
    auto bridge = bridge_.lock();
    if (!bridge) return std::nullopt;
    const auto& services = bridge->services();
    return WhatsNew::announce(storedPending(*services.defaults), appVersion(services.info), services.clock->now());
}

nlohmann::json LinkCommands::linksState() const {
    auto bridge = bridge_.lock();
    // Unset, false and a bridge that is gone all count as not seen, which makes chromeLinkNew
    // true.
    bool seen = bridge && bridge->services().defaults->boolean("chromeLinkSeen") == true;
    auto version = announced();
    return {{"chromeLinkNew", !seen}, {"whatsNew", version ? Json(*version) : Json(nullptr)}};
}

void LinkCommands::noteLaunch() {
    auto bridge = bridge_.lock();
    if (!bridge) return;
    auto& defaults = *bridge->services().defaults;
    std::string current = appVersion(bridge->services().info);
    auto now = bridge->services().clock->now();
    // Either flag shows an earlier run, which lastRun cannot do when no version was ever stored.
    bool ranBefore = defaults.boolean("welcomeDone") == true || defaults.boolean("launchedBefore") == true;
    // Has to be read before the last line of this method stores the current version, or each
    // launch would compare the version with itself.
    auto lastRun = defaults.string(WhatsNew::lastRunKey);
    if (auto pending = WhatsNew::noteLaunch(current, lastRun, ranBefore, now)) {
        defaults.set(WhatsNew::pendingKey, pending->stored());
        log("whats new: updated to " + pending->to);
    } else if (defaults.object(WhatsNew::pendingKey) && !announced()) {
        // Another version, out of its window, or malformed.
        defaults.remove(WhatsNew::pendingKey);
    }
    if (WhatsNew::shouldRemember(current)) defaults.set(WhatsNew::lastRunKey, current);
}

void LinkCommands::scheduleEnd() {
    auto bridge = bridge_.lock();
    if (!bridge) return;
    const auto& services = bridge->services();
    auto now = services.clock->now();
    auto deadline = WhatsNew::deadline(storedPending(*services.defaults), appVersion(services.info), now);
    if (!deadline) return;
    // Rounded up so the timer does not aim short of the deadline: 1500.2 ms becomes 1501. A
    // deadline already past gives 0, so the end still runs as posted work and not inside this
    // call.
    auto delay = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    std::weak_ptr<LinkCommands> weak = weak_from_this();
    services.main->postAfter(delay, [weak] {
        if (auto links = weak.lock()) links->endIfDue();
    });
}

void LinkCommands::endIfDue() {
    auto bridge = bridge_.lock();
    if (!bridge) return;
    // The news can still count when the timer fires, for example if the clock was set back; a new
    // timer then waits for the rest.
    if (announced()) return scheduleEnd();
    auto& defaults = *bridge->services().defaults;
    if (defaults.object(WhatsNew::pendingKey)) {
        defaults.remove(WhatsNew::pendingKey);
        log("whats new: row ended (14 days)");
    }
    // Sent even if the record was already gone; the null version tells the page there is nothing
    // to announce.
    bridge->send({{"type", "whatsNew"}, {"version", nullptr}});
}

// A failure is logged and not returned, so the callers carry on the same way. Without an address
// the log line names the configured site.
void LinkCommands::open(const std::optional<std::string>& address) {
    // No address only when the configured site is unusable.
    if (!address || !services_.opener || !services_.opener->open(*address))
        log("links: could not open " + address.value_or(services_.site));
}

void LinkCommands::log(const std::string& line) const {
    auto bridge = bridge_.lock();
    if (bridge && bridge->services().log) bridge->services().log(line);
}

} // namespace murmelo
