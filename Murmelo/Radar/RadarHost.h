#pragma once
// The radar's host: made once at launch, it keeps the radar gate from the settings, the model, the
// live session, the screen lock, display sleep, the login session and open automation requests,
// starts and stops the call radar as the gate says, and turns the radar's actions into what the user
// sees: the offer in the callout (or in the page while the popover is shown or the panel pinned),
// its withdrawal, the session started on acceptance (origin "radar"), that session's stop when the
// call ends, the call-ended card when words were heard, the one-time intro card, the status-menu
// items and the announcement.
//
// What the shell does (menus, the glyph, the popover, starting a session) comes in as hooks.
//
// Thread contract: main thread only. The session-state chain may be called on the session's queue:
// it calls the previous callback there and posts the state to the main executor, holding the host
// weakly.
#include "Murmelo/Radar/CallRadar.h"
#include "Murmelo/Radar/CalloutPanel.h"
#include "Murmelo/Radar/RadarCommands.h"
#include "Murmelo/Shared/MainExecutor.h"
#include "MurmeloCore/Radar/RadarGate.h"
#include "MurmeloCore/Radar/RadarMode.h"
#include "MurmeloCore/Shared/Settings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::radar {

class RadarHost : public std::enable_shared_from_this<RadarHost> {
public:
    using Json = nlohmann::json;
    static constexpr std::string_view modeKey = "MRMRadarMode";
    static constexpr std::string_view introDoneKey = "radarIntroDone";
    static constexpr std::string_view introPendingKey = "radarIntroPending";
    static constexpr std::string_view startStat = "mac_radar_start";

    // A running application as the offer shows it.
    struct App {
        std::string name;
        bool playing = false;
        std::optional<std::string> icon; // a PNG data URL, 32 points
        // The sound server's id of the group a session on it listens to (the catalogue id may differ).
        std::string id;
    };

    struct Hooks {
        std::shared_ptr<MainExecutor> main;
        std::function<void()> addFeature; // puts "radar" into the bridge's feature set
        std::function<Settings()> settings;
        std::function<void(const Json& changes)> updateSettings;
        std::function<void(const std::string& appId, bool mic, const std::string& origin)> startSession;
        std::function<Json()> sessionStatus; // the session's current status: "state", "startedAt", "appName"
        std::function<void()> stopSession;
        std::function<void(const Json& event)> sendToMain; // Bridge::send(event, ViewRole::main)
        std::function<void(const Json& event)> send;       // Bridge::send(event)
        std::function<bool()> heardWords;                  // RadarCommands::heardWords(bridge's recent rows)
        std::function<bool()> modelReady;                  // a transcription could start
        std::function<bool()> live;                        // the shell's live flag
        std::function<bool()> popoverShown;
        std::function<bool()> pinned;
        std::function<void()> showPanel;    // the pinned panel to the front, else the popover
        std::function<void()> nudgeGlyph;   // one typing animation of the tray glyph
        std::function<bool()> savingCurrent; // the library feature is on and saves the current session
        std::function<void(std::string_view feature)> noteFeature;
        std::function<std::optional<App>(const std::string& id)> findApp; // by catalogue id
        std::function<bool()> russian;
        std::function<std::chrono::system_clock::time_point()> now;
        std::function<void(std::string_view)> log;
    };

    struct MenuItem {
        std::string title;
        bool checked = false;
        bool separator = false;
        std::function<void()> action;
    };

    // Resolves the mode from "MRMRadarMode" (over the build's listeners mode). With "off" it only
    // logs "radar: not in this build" and returns a host that does nothing. Otherwise adds the
    // feature, makes the radar, takes the callout, sets the commands' callbacks and refreshes.
    static std::shared_ptr<RadarHost> install(Hooks hooks, platform::defaults::UserDefaults& defaults,
                                              std::function<std::shared_ptr<CallRadar>(RadarMode)> makeRadar,
                                              std::shared_ptr<RadarCallout> callout,
                                              std::shared_ptr<RadarCommands> commands);

    bool installed() const { return radar_ != nullptr; }
    CallRadar* radar() const { return radar_.get(); }
    const RadarGate& gate() const { return gate_; }
    const std::optional<std::string>& offerId() const { return offerId_; }
    const std::optional<std::string>& sessionOrigin() const { return sessionOrigin_; }

    // Chains: the returned callback calls `previous` first, then the host.
    std::function<void(const Settings&)> chainSettings(std::function<void(const Settings&)> previous);
    std::function<void(std::string_view old, std::string_view now)>
    chainSessionState(std::function<void(std::string_view old, std::string_view now)> previous);

    void popoverShown();
    void popoverClosed();
    void pinned();
    void refresh();
    void sessionChanged(std::string_view state);
    // The model's state changed ("model" events).
    void modelStateChanged() { refresh(); }

    // Gate conditions from the desktop and the automation host.
    void setScreenLocked(bool locked);
    void setScreensAsleep(bool asleep);
    void setSessionActive(bool active);
    void setRequestOpen(bool open);

    // The page's, the callout's or the menu's answer: "accept", "dismiss", "copy", "open".
    void answer(const std::string& action);
    void introDone(bool enable);

    std::vector<MenuItem> offerItems();
    std::vector<MenuItem> radarItems();

    void action(const RadarDetector::Action& action);

private:
    struct Token {};

public:
    RadarHost(Token, Hooks hooks, platform::defaults::UserDefaults& defaults);

private:
    struct End {
        std::string appName;
        std::optional<std::chrono::system_clock::time_point> startedAt;
        std::chrono::system_clock::time_point endedAt;
        bool saved = false;
    };

    void offer(const std::string& id);
    void closeOffer();
    void callEnded(const std::string& id);
    void showEnd();
    void offerIntro();
    void markIntroDone();
    void hostPopover(bool shown);
    bool pageShown() const;
    std::string sessionState() const;
    void log(const std::string& line) const;
    void toMain(const Json& event) const;

    Hooks hooks_;
    platform::defaults::UserDefaults& defaults_;
    std::shared_ptr<CallRadar> radar_;
    std::shared_ptr<RadarCallout> callout_;
    std::shared_ptr<RadarCommands> commands_;
    RadarGate gate_;
    bool running_ = false;
    std::optional<std::string> offerId_;
    std::string sessionState_ = "idle";
    std::optional<std::string> sessionOrigin_;
    std::optional<std::string> sessionApp_;
    std::optional<std::chrono::system_clock::time_point> liveSince_;
    std::optional<std::string> acceptedId_;
    std::optional<End> pendingEnd_;
};

} // namespace murmelo::radar
