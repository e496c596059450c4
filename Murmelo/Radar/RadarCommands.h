#pragma once
// The bridge's side of the call radar: where the radar host, the callout panel and the page meet.
// It holds the open offer, the last start the main view asked for, the callout view's readiness and
// the events waiting for it; it takes the callout view's answers, size, microphone switch and
// readiness and the main view's start, intro answer and copy on behalf of the callout; and it gives
// the snapshot "radar" and "radarIntro" while the feature is on.
//
// Wiring: the bridge's radar handler is `handle`, its radar snapshot part `state`.
//
// Thread contract: main thread only. Callbacks run after the reply was handed over.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/BridgeReply.h"
#include "Murmelo/Shared/MainExecutor.h"
#include "MurmeloCore/Shared/Settings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::radar {

class RadarCommands : public std::enable_shared_from_this<RadarCommands> {
public:
    using Json = nlohmann::json;
    using Role = Bridge::ViewRole;
    static constexpr std::chrono::seconds manualStartWindow{10};

    struct Hooks {
        std::shared_ptr<MainExecutor> main;
        std::function<bool()> featureOn; // the bridge's feature set holds "radar"
        std::function<Settings()> settings;
        std::function<void(const Json& changes)> updateSettings;
        std::function<void(const Json& event)> sendToCallout; // Bridge::send(event, ViewRole::callout)
        std::function<void(const std::string& text)> copyText; // the clipboard, as plain text
        std::function<std::chrono::steady_clock::time_point()> now;
        platform::defaults::UserDefaults* defaults = nullptr; // "radarIntroPending"
    };

    // Throws std::invalid_argument when main, featureOn or now is missing.
    static std::shared_ptr<RadarCommands> make(Hooks hooks);

    // Set by the radar host; absent until it runs (the commands still answer).
    std::function<void(const std::string& action)> onAnswer;
    std::function<void(double height)> onCalloutSize;
    std::function<void(bool enable)> onIntroDone;

    // The offer on screen, as the radar host published it.
    std::optional<Json> offer;

    bool handle(const std::string& cmd, const Json& args, Role role, const BridgeReply& reply);
    // {"radar": offer or null, "radarIntro": Bool} with the feature, else {}.
    Json state() const;

    // To the callout view at once when it is ready, else queued until its page asks for its state.
    void deliverToCallout(const Json& event);
    // A new callout view was made: not ready, and events for the earlier one are dropped.
    void calloutMade();
    void flushCallout();
    bool calloutReady() const { return calloutReady_; }
    const std::vector<Json>& calloutQueue() const { return calloutQueue_; }

    // The appId of the main view's last "start" when it came less than 10 s ago; forgets it.
    std::optional<std::string> takeManualStart();
    // Some row holds a text with a character other than white space.
    static bool heardWords(const std::vector<Json>& rows);

private:
    struct Token {};

public:
    RadarCommands(Token, Hooks hooks);

private:
    Hooks hooks_;
    struct ManualStart {
        std::string appId;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<ManualStart> manualStart_;
    bool calloutReady_ = false;
    std::vector<Json> calloutQueue_;
};

} // namespace murmelo::radar
