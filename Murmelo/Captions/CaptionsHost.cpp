/*
 * Turns settings changes and session states into calls on the captions bar. The key and the menu
 * do not touch the bar: they ask for the setting to be flipped, and the change comes back through
 * the settings chain, where CaptionsRules picks the action. Session changes take the same last
 * step and also register or unregister the key. Callbacks given out hold the host weakly, so they
 * do nothing once it is gone.
 */
#include "Murmelo/Captions/CaptionsHost.h"

#include "Murmelo/Shared/L10n.h"
#include "MurmeloCore/Captions/CaptionsPlacement.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Dispatch/MainQueue.h"

namespace murmelo::captions {

CaptionsHost::CaptionsHost(Hooks hooks, platform::defaults::UserDefaults& defaults)
    : hooks_(std::move(hooks)), defaults_(defaults) {}

CaptionsHost::~CaptionsHost() = default;

std::shared_ptr<CaptionsHost> CaptionsHost::install(Hooks hooks, std::unique_ptr<CaptionsBar> bar,
                                                    std::shared_ptr<KeyGrabber> grabber,
                                                    platform::defaults::UserDefaults& defaults,
                                                    std::function<void(std::string_view)> log) {
    std::shared_ptr<CaptionsHost> host(new CaptionsHost(std::move(hooks), defaults));
    if (host->hooks_.addFeature) host->hooks_.addFeature();
    host->bar_ = std::move(bar);
    if (host->bar_) {
        host->bar_->onAppear = [weak = std::weak_ptr<CaptionsHost>(host)] {
            auto self = weak.lock();
            if (self && self->hooks_.noteFeature) self->hooks_.noteFeature(featureStat);
        };
    }
    host->hotkey_ = std::make_unique<Hotkey>(
        std::move(grabber), KeyCombo{"c", true, true, false, false}, std::string(hotkeyDisplay),
        [weak = std::weak_ptr<CaptionsHost>(host)] {
            if (auto self = weak.lock()) self->toggleCaptions(true);
        },
        std::move(log));
    // Taken as the starting value so that a later settings change with the same captions value is
    // not mistaken for a switch.
    if (host->hooks_.settings) host->enabled_ = host->hooks_.settings().captions;
    return host;
}

std::optional<std::string> CaptionsHost::hotkeyText() const {
    if (hotkey_ && hotkey_->registered()) return hotkey_->display();
    return std::nullopt;
}

nlohmann::json CaptionsHost::layout() const { return bar_ ? bar_->layout() : nlohmann::json::object(); }

std::function<void(const Settings&)> CaptionsHost::chainSettings(std::function<void(const Settings&)> previous) {
    return [previous = std::move(previous), weak = weak_from_this()](const Settings& settings) {
        if (previous) previous(settings);
        if (auto self = weak.lock()) self->settingsChanged(settings);
    };
}

std::function<void(std::string_view, std::string_view)>
CaptionsHost::chainSessionState(std::function<void(std::string_view old, std::string_view now)> previous) {
    return [previous = std::move(previous), weak = weak_from_this()](std::string_view old, std::string_view now) {
        if (previous) previous(old, now);
        // The state is copied into a string because the view may no longer be valid when the main
        // queue runs this.
        platform::dispatch::MainQueue::async([weak, state = std::string(now)] {
            if (auto self = weak.lock()) self->sessionChanged(state);
        });
    };
}

void CaptionsHost::toggleCaptions(bool fromKeyboard) {
    if (!hooks_.featureOn || !hooks_.featureOn()) return;
    // Must be set before updateSettings, whose settings chain leads to settingsChanged(), where
    // the flag is read. With captions off, the key thus sends {"captions": true} and the bar
    // changes without animation.
    fromKeyboard_ = fromKeyboard;
    bool current = hooks_.settings ? hooks_.settings().captions : enabled_;
    if (hooks_.updateSettings) hooks_.updateSettings({{"captions", !current}});
}

void CaptionsHost::settingsChanged(const Settings& settings) {
    bool fromKeyboard = fromKeyboard_;
    // Cleared before the early return below, so a key press cannot affect the animation of a
    // later, unrelated change.
    fromKeyboard_ = false;
    // The captions page gets each settings change, even one that leaves captions as they were or
    // comes when there is no bar.
    if (hooks_.sendToCaptions) hooks_.sendToCaptions({{"type", "settings"}, {"settings", settings.json()}});
    if (!bar_ || settings.captions == enabled_) return;
    enabled_ = settings.captions;
    act(CaptionsRules::action(bar_->shown(), CaptionsRules::active(session_), enabled_), !fromKeyboard);
}

void CaptionsHost::sessionChanged(std::string_view state) {
    if (!bar_ || state == session_) return;
    // Stored before the rules are asked, as both the key and the action depend on the new state. A
    // repeated state has already returned above, so the key is not registered twice for it.
    session_ = std::string(state);
    if (CaptionsRules::holdsHotkey(session_)) hotkey_->registerKey();
    else hotkey_->unregisterKey();
    bool enabled = hooks_.settings ? hooks_.settings().captions : enabled_;
    act(CaptionsRules::action(bar_->shown(), CaptionsRules::active(session_), enabled), true);
}

void CaptionsHost::act(CaptionsRules::Action action, bool animated) {
    switch (action) {
    case CaptionsRules::Action::show: bar_->show(animated); break;
    case CaptionsRules::Action::hide: bar_->hide(animated); break;
    case CaptionsRules::Action::holdThenHide: bar_->hold(); break;
    case CaptionsRules::Action::none: break;
    }
}

std::vector<CaptionsHost::MenuItem> CaptionsHost::menuItems() {
    std::vector<MenuItem> items;
    if (!hooks_.featureOn || !hooks_.featureOn()) return items;
    bool russian = L10n::russian();
    std::weak_ptr<CaptionsHost> weak = weak_from_this();
    MenuItem toggle{russian ? "Субтитры поверх приложений" : "Subtitles Over Apps",
                    hooks_.settings ? hooks_.settings().captions : enabled_, hotkeyText(), [weak] {
                        if (auto self = weak.lock()) self->toggleFromMenu();
                    }};
    items.push_back(std::move(toggle));
    auto center = defaults_.object(CaptionsPlacement::centerKey);
    // The reset entry appears once a position is stored, and goes again after resetPosition()
    // removes it.
    if (bar_ && center && center->is_array()) {
        items.push_back({russian ? "Вернуть субтитры на место" : "Reset Subtitles Position", false, std::nullopt, [weak] {
                             if (auto self = weak.lock()) self->resetFromMenu();
                         }});
    }
    return items;
}

void CaptionsHost::resetFromMenu() {
    if (bar_) bar_->resetPosition();
}

void CaptionsHost::quit() {
    if (hotkey_) hotkey_->unregisterKey();
    if (bar_) {
        // Hiding first raises the generation, which cancels a pending hold. It would leave the
        // window for a delayed release, so release() follows to drop it now; a later release finds
        // no window and returns.
        bar_->hide(false);
        bar_->release();
    }
}

} // namespace murmelo::captions
