/*
 * Sorts bridge commands by the view that sent them, and buffers events for a callout page that is
 * not loaded yet. handle() returns true when it has answered a command itself, and false to leave
 * it to the core, sometimes after noting something about it. The callout's "getState" marks the
 * page ready and schedules flushCallout(); calloutMade() resets both for a new view. The last
 * manual start is kept with its time until takeManualStart() consumes it.
 */
#include "Murmelo/Radar/RadarCommands.h"

#include "Platform/Defaults/UserDefaults.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace murmelo::radar {

std::shared_ptr<RadarCommands> RadarCommands::make(Hooks hooks) {
    // These three hooks are called without a test later on; the others may be empty and are
    // checked at each use.
    if (!hooks.main || !hooks.featureOn || !hooks.now)
        throw std::invalid_argument("RadarCommands needs main, featureOn and now");
    return std::make_shared<RadarCommands>(Token{}, std::move(hooks));
}

RadarCommands::RadarCommands(Token, Hooks hooks) : hooks_(std::move(hooks)) {}

namespace {

// Gives an empty string for a missing key, a value that is not a string, or arguments that are not
// an object, so callers cannot tell these apart from "".
std::string stringArg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

bool RadarCommands::handle(const std::string& cmd, const Json& args, Role role, const BridgeReply& reply) {
    if (!hooks_.featureOn()) return false;
    if (role == Role::captions) return false;
    // A card's answer, from the callout or from the page.
    if (cmd == "radarAnswer") {
        reply(std::nullopt);
        if (onAnswer) onAnswer(stringArg(args, "action"));
        return true;
    }
    auto weak = weak_from_this();
    switch (role) {
    case Role::captions: return false;
    case Role::callout:
        if (cmd == "getState") {
            calloutReady_ = true;
            // Two hops, so that the core's answer to "getState" reaches the page first.
            hooks_.main->post([weak, main = hooks_.main] {
                // The executor is captured by itself for the second hop, while the weak pointer
                // keeps a queued flush from holding this object alive.
                main->post([weak] {
                    if (auto self = weak.lock()) self->flushCallout();
                });
            });
            return false;
        }
        if (cmd == "calloutSize") {
            reply(std::nullopt);
            auto it = args.is_object() ? args.find("height") : args.end();
            if (args.is_object() && it != args.end() && it->is_number()) {
                double height = it->get<double>();
                // A height of zero or below, or one that is not finite, is answered but never
                // reaches the window.
                if (std::isfinite(height) && height > 0 && onCalloutSize) onCalloutSize(height);
            }
            return true;
        }
        if (cmd == "setSettings") {
            reply(std::nullopt);
            auto it = args.is_object() ? args.find("mic") : args.end();
            if (args.is_object() && it != args.end() && it->is_boolean() && hooks_.settings && hooks_.updateSettings) {
                bool mic = it->get<bool>();
                // Only a real change is passed on, so repeating the present value causes no
                // settings update.
                if (mic != hooks_.settings().mic) hooks_.updateSettings(Json{{"mic", mic}});
            }
            return true;
        }
        return false;
    case Role::main:
        if (cmd == "start") {
            // Just noted here; returning false leaves the actual start to the core. A second start
            // replaces the first.
            manualStart_ = ManualStart{stringArg(args, "appId"), hooks_.now()};
            return false;
        }
        if (cmd == "radarIntroDone") {
            reply(std::nullopt);
            bool enable = false;
            if (args.is_object()) {
                auto it = args.find("enable");
                enable = it != args.end() && it->is_boolean() && it->get<bool>();
            }
            if (onIntroDone) onIntroDone(enable);
            return true;
        }
        if (cmd == "copy" && stringArg(args, "from") == "callout") {
            if (hooks_.copyText) hooks_.copyText(stringArg(args, "text"));
            reply(std::nullopt);
            // Tells the callout page, which did not send this command itself, that its text was
            // copied.
            deliverToCallout(Json{{"type", "radar"}, {"phase", "copied"}});
            return true;
        }
        return false;
    }
    return false;
}

RadarCommands::Json RadarCommands::state() const {
    if (!hooks_.featureOn()) return Json::object();
    bool intro = hooks_.defaults && hooks_.defaults->boolean("radarIntroPending").value_or(false);
    // Both keys are present whenever the feature is on, with null standing for no offer.
    return Json{{"radar", offer ? *offer : Json(nullptr)}, {"radarIntro", intro}};
}

void RadarCommands::deliverToCallout(const Json& event) {
    if (calloutReady_) {
        if (hooks_.sendToCallout) hooks_.sendToCallout(event);
    } else {
        calloutQueue_.push_back(event);
    }
}

void RadarCommands::calloutMade() {
    // Readiness belongs to one page, so the new view has to send its own "getState" before events
    // go straight to it.
    calloutReady_ = false;
    calloutQueue_.clear();
}

void RadarCommands::flushCallout() {
    // The queue is emptied before sending, so an event added meanwhile does not disturb the loop.
    auto events = std::move(calloutQueue_);
    calloutQueue_.clear();
    for (const auto& event : events)
        if (hooks_.sendToCallout) hooks_.sendToCallout(event);
}

std::optional<std::string> RadarCommands::takeManualStart() {
    auto start = std::move(manualStart_);
    // Cleared before the age test, so a stale start is forgotten too. A start 9.9 s old is
    // returned; one exactly 10 s old is not.
    manualStart_.reset();
    if (!start || hooks_.now() - start->at >= manualStartWindow) return std::nullopt;
    return start->appId;
}

bool RadarCommands::heardWords(const std::vector<Json>& rows) {
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        auto it = row.find("text");
        if (it == row.end() || !it->is_string()) continue;
        // Read as unsigned because isspace is undefined for negative values, which the bytes of
        // non-Latin text may have as plain char. "  \n" holds no words, " a" does.
        for (unsigned char c : it->get_ref<const std::string&>())
            if (!std::isspace(c)) return true;
    }
    return false;
}

} // namespace murmelo::radar
