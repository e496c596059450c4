/*
 * Puts four page commands on the bridge and runs session starts for every origin through one path.
 * A start goes from startSession to the session port, comes back on the main executor and ends in
 * finishStart, which decides between a page event and an error text for the caller. The bridge's
 * command closures own the LiveCommands object, while it holds the bridge weakly, so the two form
 * no ownership cycle and each use locks the bridge first.
 */
#include "Murmelo/Bridge/LiveCommands.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "MurmeloCore/Radar/CallApps.h"
#include "MurmeloCore/Shared/SessionError.h"

#include <stdexcept>

namespace murmelo {

// The text goes to the page as the "origin" of "sessionStart". The return after the switch covers
// a value outside the enumerators, which reads as "popover".
std::string_view LiveCommands::name(StartOrigin origin) {
    switch (origin) {
    case StartOrigin::popover: return "popover";
    case StartOrigin::radar: return "radar";
    case StartOrigin::url: return "url";
    case StartOrigin::intent: return "intent";
    }
    return "popover";
}

LiveCommands::LiveCommands(Token, std::weak_ptr<Bridge> bridge, Services services)
    : bridge_(std::move(bridge)), services_(std::move(services)) {}

std::shared_ptr<LiveCommands> LiveCommands::install(const std::shared_ptr<Bridge>& bridge, Services services) {
    if (!bridge || !services.session) throw std::invalid_argument("LiveCommands needs a bridge and a session");
    auto live = std::make_shared<LiveCommands>(Token{}, bridge, std::move(services));
    bridge->setCommand("start", [live](const Json& args, const BridgeReply& reply) {
        // A missing "appId" becomes an empty string and a missing "mic" means off, so a call
        // without arguments still attempts a start.
        live->startSession(BridgeArgs::string(args, "appId").value_or(""), BridgeArgs::boolean(args, "mic").value_or(false),
                           StartOrigin::popover, [reply](std::optional<std::string> error) { reply(std::nullopt, error); });
    });
    bridge->setCommand("stop", [live](const Json&, const BridgeReply& reply) {
        live->services_.session->stop();
        reply(std::nullopt);
    });
    bridge->setCommand("setSettings", [live](const Json& args, const BridgeReply& reply) {
        auto bridge = live->bridge_.lock();
        if (!bridge) return reply(std::nullopt);
        bridge->applySettings(args);
        reply(std::nullopt);
        // No "settings" event: the page that asked holds the values already.
        if (bridge->onSettingsChanged) bridge->onSettingsChanged(bridge->settings());
    });
    bridge->setCommand("listApps", [live](const Json&, const BridgeReply& reply) { reply.value(live->apps()); });
    return live;
}

void LiveCommands::startSession(const std::string& appId, bool mic, StartOrigin origin,
                                std::function<void(std::optional<std::string>)> done) {
    // A status that is no object, or has no "state", counts as not idle: the null default never
    // equals "idle", so the start is refused rather than risked.
    auto bridge = bridge_.lock();
    auto status = services_.session->currentStatus();
    if (!bridge || !status.is_object() || status.value("state", Json()) != Json("idle")) {
        // Starting, live or stopping: a second start is ignored.
        if (done) done(std::nullopt);
        return;
    }
    bridge->send({{"type", "sessionStart"}, {"appId", appId}, {"origin", name(origin)}});
    // The languages are taken from the settings now; a change made while the session starts does
    // not reach these options.
    LiveControlPort::Options options{appId, mic, bridge->settings().languages};
    std::weak_ptr<LiveCommands> weak = weak_from_this();
    auto main = bridge->services().main;
    services_.session->start(options, [weak, main, origin, done = std::move(done)](std::exception_ptr error) {
        // The callback may run on a foreign thread, so it touches nothing but the executor. If
        // this object is gone by the time the posted work runs, the caller still gets its answer,
        // without an error text.
        main->post([weak, origin, done, error] {
            if (auto live = weak.lock()) live->finishStart(error, origin, done);
            else if (done) done(std::nullopt);
        });
    });
}

void LiveCommands::finishStart(std::exception_ptr error, StartOrigin origin,
                               const std::function<void(std::optional<std::string>)>& done) {
    std::optional<std::string> text;
    // A null error means success: nothing is sent and `done` gets no text.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const SessionError& e) {
            // A session error leaves `text` empty because the page learns of it through the event.
            // For an origin other than the popover, onFatalStart is called as well, after the
            // event.
            if (auto bridge = bridge_.lock()) {
                Json event = {{"type", "error"}, {"code", rawValue(e.code)}, {"fatal", true}};
                if (e.detail) event["detail"] = *e.detail;
                bridge->send(event);
                if (origin != StartOrigin::popover && bridge->onFatalStart) bridge->onFatalStart();
            }
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "failed";
        }
    }
    // The reply is posted to the main loop, so the page gets the "error" event before it.
    if (done) done(text);
}

void LiveCommands::updateSettings(const Json& changes) {
    auto bridge = bridge_.lock();
    if (!bridge) return;
    bridge->applySettings(changes);
    // The event carries the full settings as they stand after the change, not just the changed
    // keys, so a view can replace what it holds.
    bridge->send({{"type", "settings"}, {"settings", bridge->settings().json()}});
    if (bridge->onSettingsChanged) bridge->onSettingsChanged(bridge->settings());
}

nlohmann::json LiveCommands::apps() const {
    Json list = Json::array();
    if (!services_.apps) return list;
    for (const auto& group : services_.apps->list()) {
        Json entry = {{"id", group.id},
                      {"name", CallApps::displayName(group.id, group.name)},
                      {"playing", group.playing}};
        // The "icon" key is left out when the group has no icon or no data URL could be made for
        // it; the entry is listed either way.
        if (group.icon) {
            if (auto url = services_.apps->iconDataURL(*group.icon, 32)) entry["icon"] = *url;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace murmelo
