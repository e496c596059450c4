#pragma once
// The captions feature's host: made once at launch, it owns the one captions bar and the Alt+Shift+C
// key, gives the bridge its captions hooks, and joins the settings-changed and session-state chains.
// It decides with CaptionsRules when the bar shows, hides or lingers and when the key is held (only
// while a session is starting or live), and turns captions on and off from the key and the status
// menu through the "captions" setting, the one switch the page, the menu and the key share.
//
// Thread contract: main thread only. The session-state chain may be called on the session's queue:
// it calls the previous callback there and posts the state to the main queue, in order, holding the
// host weakly. The settings chain is called on the main thread by the bridge.
#include "Murmelo/Captions/CaptionsBar.h"
#include "Murmelo/Captions/Hotkey.h"
#include "MurmeloCore/Captions/CaptionsRules.h"
#include "MurmeloCore/Shared/Settings.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::captions {

class CaptionsHost : public std::enable_shared_from_this<CaptionsHost> {
public:
    static constexpr std::string_view hotkeyDisplay = "Alt+Shift+C";
    static constexpr std::string_view featureStat = "mac_captions_on";

    // What the host needs from the bridge and the rest of the program, wired at launch.
    struct Hooks {
        std::function<void()> addFeature; // puts "captions" into the bridge's feature set
        std::function<bool()> featureOn;  // the bridge's feature set holds "captions"
        std::function<Settings()> settings;
        // The bridge's settings update: saves, tells the page and runs the settings chain.
        std::function<void(const nlohmann::json& changes)> updateSettings;
        std::function<void(const nlohmann::json& event)> sendToCaptions;
        std::function<void(std::string_view feature)> noteFeature; // usage statistics
    };

    // A status-menu entry; the shell's menu shows it and calls `action` when chosen.
    struct MenuItem {
        std::string title;
        bool checked = false;
        std::optional<std::string> keyEquivalent; // "Alt+Shift+C" while the key is registered
        std::function<void()> action;
    };

    // installCaptions: adds the feature, takes the bar and makes the key (not registered yet).
    static std::shared_ptr<CaptionsHost> install(Hooks hooks, std::unique_ptr<CaptionsBar> bar,
                                                 std::shared_ptr<KeyGrabber> grabber,
                                                 platform::defaults::UserDefaults& defaults,
                                                 std::function<void(std::string_view)> log = {});
    ~CaptionsHost();

    // The bridge's captions hooks: the key's text while registered; the bar's layout (empty
    // without a bar).
    std::optional<std::string> hotkeyText() const;
    nlohmann::json layout() const;

    // Chains: the returned callback calls `previous` first, then the host.
    std::function<void(const Settings&)> chainSettings(std::function<void(const Settings&)> previous);
    std::function<void(std::string_view old, std::string_view now)>
    chainSessionState(std::function<void(std::string_view old, std::string_view now)> previous);

    void toggleCaptions(bool fromKeyboard);
    void settingsChanged(const Settings& settings);
    void sessionChanged(std::string_view state);

    std::vector<MenuItem> menuItems();
    void toggleFromMenu() { toggleCaptions(false); }
    void resetFromMenu();

    // At quit: releases the key, hides the bar at once and releases it.
    void quit();

    CaptionsBar* bar() const { return bar_.get(); }
    Hotkey* hotkey() const { return hotkey_.get(); }
    const std::string& session() const { return session_; }
    bool enabled() const { return enabled_; }

private:
    CaptionsHost(Hooks hooks, platform::defaults::UserDefaults& defaults);
    void act(CaptionsRules::Action action, bool animated);

    Hooks hooks_;
    platform::defaults::UserDefaults& defaults_;
    std::unique_ptr<CaptionsBar> bar_;
    std::unique_ptr<Hotkey> hotkey_;
    std::string session_ = "idle";
    bool enabled_ = false;
    bool fromKeyboard_ = false;
};

} // namespace murmelo::captions
