/*
 * Steers the call radar from detection to transcription and back. Detector actions open, withdraw
 * or end an offer; the open offer lives in offerId_ and commands_->offer, and is shown either in
 * the page or in the callout. An accepted answer starts a session, and sessionChanged() then
 * follows its states to learn who started it, show the end card and decide on the intro card.
 * Lock, sleep, settings and similar inputs go into gate_, which refresh() applies to the radar.
 * Without radar_ most entry points do nothing.
 */
#include "Murmelo/Radar/RadarHost.h"

#include "MurmeloCore/Radar/CallApps.h"
#include "MurmeloCore/Radar/RadarIntro.h"
#include "Platform/Defaults/UserDefaults.h"

#include <cmath>

namespace murmelo::radar {

namespace {

double seconds(std::chrono::system_clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

std::shared_ptr<RadarHost> RadarHost::install(Hooks hooks, platform::defaults::UserDefaults& defaults,
                                              std::function<std::shared_ptr<CallRadar>(RadarMode)> makeRadar,
                                              std::shared_ptr<RadarCallout> callout,
                                              std::shared_ptr<RadarCommands> commands) {
    // Built through a shared_ptr because the callbacks and menu items take weak pointers from it.
    auto host = std::make_shared<RadarHost>(Token{}, std::move(hooks), defaults);
    auto override = defaults.string(modeKey);
    // The string_view points into `override`, which therefore has to live until this call returns.
    // With no stored value the mode resolves from `listeners`.
    RadarMode mode = resolveRadarMode(RadarMode::listeners,
                                      override ? std::optional<std::string_view>(*override) : std::nullopt);
    // The host is still returned, but with no radar_, so callers need no special case for this
    // mode.
    if (mode == RadarMode::off) {
        host->log("radar: not in this build");
        return host;
    }
    if (host->hooks_.addFeature) host->hooks_.addFeature();
    host->radar_ = makeRadar(mode);
    // The host owns the radar and the commands, and both hold callbacks to it. Strong captures
    // would form a cycle and none of them would be freed.
    std::weak_ptr<RadarHost> weak = host;
    host->radar_->onAction = [weak](const RadarDetector::Action& action) {
        if (auto self = weak.lock()) self->action(action);
    };
    host->callout_ = std::move(callout);
    host->commands_ = std::move(commands);
    if (host->commands_) {
        host->commands_->onAnswer = [weak](const std::string& action) {
            if (auto self = weak.lock()) self->answer(action);
        };
        host->commands_->onCalloutSize = [weak](double height) {
            auto self = weak.lock();
            if (self && self->callout_) self->callout_->sizeToHeight(height);
        };
        host->commands_->onIntroDone = [weak](bool enable) {
            if (auto self = weak.lock()) self->introDone(enable);
        };
    }
    // Comes last because it may start the radar, whose actions need callout_ and the commands to
    // be in place.
    host->refresh();
    return host;
}

RadarHost::RadarHost(Token, Hooks hooks, platform::defaults::UserDefaults& defaults)
    : hooks_(std::move(hooks)), defaults_(defaults) {}

void RadarHost::log(const std::string& line) const {
    if (hooks_.log) hooks_.log(line);
}

void RadarHost::toMain(const Json& event) const {
    if (hooks_.sendToMain) hooks_.sendToMain(event);
}

bool RadarHost::pageShown() const {
    // A pinned panel counts as shown even when the popover check says no.
    return (hooks_.popoverShown && hooks_.popoverShown()) || (hooks_.pinned && hooks_.pinned());
}

std::string RadarHost::sessionState() const {
    if (!hooks_.sessionStatus) return "idle";
    Json status = hooks_.sessionStatus();
    auto it = status.is_object() ? status.find("state") : status.end();
    // Anything but an object with a text "state" reads as "idle", so a missing status does not
    // block an accepted offer.
    return status.is_object() && it != status.end() && it->is_string() ? it->get<std::string>() : "idle";
}

std::function<void(const Settings&)> RadarHost::chainSettings(std::function<void(const Settings&)> previous) {
    return [weak = weak_from_this(), previous = std::move(previous)](const Settings& settings) {
        if (previous) previous(settings);
        auto self = weak.lock();
        if (!self || !self->radar_) return;
        // Once the radar is on, by whatever route, there is no need for the intro card to suggest
        // it.
        if (settings.radar) self->markIntroDone();
        self->refresh();
    };
}

std::function<void(std::string_view, std::string_view)>
RadarHost::chainSessionState(std::function<void(std::string_view, std::string_view)> previous) {
    // The earlier handler runs at once on the calling thread, while the host's own part is posted
    // to main. `main` is used untested and must be set.
    return [weak = weak_from_this(), main = hooks_.main, previous = std::move(previous)](std::string_view old,
                                                                                          std::string_view now) {
        if (previous) previous(old, now);
        // Copied into a string because the view need not outlive this call, and the posted work
        // runs later.
        main->post([weak, state = std::string(now)] {
            if (auto self = weak.lock()) self->sessionChanged(state);
        });
    };
}

// Can be called after any input change, since start and stop happen only when the result of runs()
// flips. closeOffer() does nothing without an open offer, so reaching it twice does no harm.
void RadarHost::refresh() {
    if (!radar_) return;
    Settings settings = hooks_.settings ? hooks_.settings() : Settings{};
    gate_.radarOn = settings.radar;
    gate_.modelReady = hooks_.modelReady && hooks_.modelReady();
    if (gate_.runs() != running_) {
        running_ = gate_.runs();
        if (running_) {
            radar_->start();
        } else {
            radar_->stop();
            closeOffer();
        }
    }
    // The radar may keep running while offers are barred, so this is tested apart from the start
    // and stop above.
    if (!gate_.canOffer()) closeOffer();
    radar_->setGate(gate_.canOffer());
}

void RadarHost::setScreenLocked(bool locked) {
    gate_.screenLocked = locked;
    refresh();
}
void RadarHost::setScreensAsleep(bool asleep) {
    gate_.screensAsleep = asleep;
    refresh();
}
void RadarHost::setSessionActive(bool active) {
    gate_.sessionActive = active;
    refresh();
}
void RadarHost::setRequestOpen(bool open) {
    // Repeats are dropped here, so an unchanged request state does not lead to a refresh.
    if (gate_.requestOpen == open) return;
    gate_.requestOpen = open;
    refresh();
}

void RadarHost::sessionChanged(std::string_view state) {
    // A repeated state is ignored; a second "idle" would otherwise end the same session twice.
    if (!radar_ || state == sessionState_) return;
    sessionState_ = std::string(state);
    if (state == "starting") {
        // An accepted offer takes precedence over a noted manual start. With neither, the origin
        // stays empty and callEnded() will not stop the session.
        if (acceptedId_) {
            sessionOrigin_ = "radar";
            sessionApp_ = acceptedId_;
            if (hooks_.noteFeature) hooks_.noteFeature(startStat);
        } else if (auto manual = commands_ ? commands_->takeManualStart() : std::nullopt) {
            sessionOrigin_ = "popover";
            sessionApp_ = *manual;
        } else {
            sessionOrigin_.reset();
            sessionApp_.reset();
        }
        // Used up by this start, so that the next session is not credited to the same offer.
        acceptedId_.reset();
    } else if (state == "live") {
        liveSince_ = hooks_.now();
    } else if (state == "idle") {
        radar_->sessionEnded();
        // Both cards must be handled before the resets below: offerIntro() reads liveSince_,
        // sessionOrigin_ and sessionApp_.
        showEnd();
        offerIntro();
        liveSince_.reset();
        sessionOrigin_.reset();
        sessionApp_.reset();
        acceptedId_.reset();
    }
    // Set on each new state, so "starting" and "live" alike count as not idle.
    gate_.idle = state == "idle";
    radar_->setGate(gate_.canOffer());
}

void RadarHost::popoverShown() { hostPopover(true); }
void RadarHost::pinned() { hostPopover(true); }
void RadarHost::popoverClosed() {
    // Closing the popover while the panel is pinned leaves the page in view, so the offer stays
    // there.
    if (hooks_.pinned && hooks_.pinned()) return;
    hostPopover(false);
}

// Moves an open offer between callout and page so that it shows in one place. When the page
// appears the callout hides and the offer is sent to the page; when it goes, the page is told
// "withdrawn" and the callout shows the offer again. offerId_ stays set throughout, so the offer
// can still be answered.
void RadarHost::hostPopover(bool shown) {
    if (!radar_ || !callout_) return;
    if (shown) {
        auto content = callout_->content();
        if (!content) return;
        callout_->hide(false);
        // An end card is just hidden; only an offer is carried over to the page.
        if (content == RadarCallout::Content::offer && offerId_ && commands_ && commands_->offer)
            toMain({{"type", "radar"}, {"phase", "offer"}, {"offer", *commands_->offer}});
        return;
    }
    if (!offerId_ || !commands_ || !commands_->offer) return;
    CalloutPlacement placement = callout_->currentPlacement();
    Json offer = *commands_->offer;
    // The placement is read afresh, and the stored offer is updated with it so that a later
    // snapshot matches what is shown.
    offer["nubX"] = placement.nubX ? Json(*placement.nubX) : Json(nullptr);
    commands_->offer = offer;
    toMain({{"type", "radar"}, {"phase", "withdrawn"}});
    callout_->showOffer(offer, placement);
}

void RadarHost::action(const RadarDetector::Action& action) {
    switch (action.kind) {
    case RadarDetector::Action::Kind::offer: offer(action.id); break;
    case RadarDetector::Action::Kind::withdraw:
        // A withdrawal for another application leaves the present offer alone.
        if (offerId_ == action.id) {
            log("radar: offer withdrawn " + action.id);
            closeOffer();
        }
        break;
    case RadarDetector::Action::Kind::callEnded: callEnded(action.id); break;
    }
}

void RadarHost::offer(const std::string& id) {
    // The gate is checked again at this point, together with the live state, because an offer must
    // not appear over a running session.
    if (!radar_ || !gate_.canOffer() || (hooks_.live && hooks_.live()) || !callout_) return;
    std::optional<App> app = hooks_.findApp ? hooks_.findApp(id) : std::nullopt;
    const CallApp* row = CallApps::app(id);
    bool browser = row && row->kind == CallKind::browser;
    std::string name = CallApps::displayName(id, app ? std::optional<std::string>(app->name) : std::nullopt);
    CalloutPlacement placement = callout_->currentPlacement();
    // An application that was not found still gets an offer, with "playing" false and no "icon"
    // key.
    Json offer = {{"appId", id},
                  {"name", name},
                  {"kind", browser ? "browser" : "call"},
                  {"playing", app && app->playing},
                  {"nubX", placement.nubX ? Json(*placement.nubX) : Json(nullptr)}};
    if (app && app->icon) offer["icon"] = *app->icon;

    offerId_ = id;
    // Stored before it is shown, since the snapshot, the menu items and hostPopover() all read it
    // from there.
    if (commands_) commands_->offer = offer;
    log("radar: offer " + id);
    if (pageShown()) toMain({{"type", "radar"}, {"phase", "offer"}, {"offer", offer}});
    else callout_->showOffer(offer, placement);
    if (hooks_.nudgeGlyph) hooks_.nudgeGlyph();

    bool russian = hooks_.russian && hooks_.russian();
    std::string text;
    if (browser)
        text = russian ? name + " использует микрофон. Murmelo может расшифровать звонок."
                       : name + " is using the microphone. Murmelo can transcribe the call.";
    else
        text = russian ? "Начался звонок в " + name + ". Murmelo может его расшифровать."
                       : name + " call started. Murmelo can transcribe it.";
    callout_->announce(text);
}

void RadarHost::closeOffer() {
    // Lets callers close without checking first, and keeps "withdrawn" from being sent when
    // nothing was open.
    if (!offerId_) return;
    offerId_.reset();
    if (commands_) commands_->offer.reset();
    toMain({{"type", "radar"}, {"phase", "withdrawn"}});
    // The callout may be showing an end card instead, which has to stay.
    if (callout_ && callout_->content() == RadarCallout::Content::offer) callout_->hide(true);
}

void RadarHost::answer(const std::string& action) {
    if (!radar_) return;
    if (action == "accept" || action == "dismiss") {
        if (!offerId_) return;
        // Copied because closeOffer() clears offerId_, and the id is needed further down.
        std::string id = *offerId_;
        closeOffer();
        bool idle = sessionState() == "idle";
        // Accepting while a session is under way counts as a refusal: with state "live", the radar
        // is told false and nothing starts.
        bool accepted = action == "accept" && idle;
        radar_->answer(id, accepted);
        if (accepted) {
            log("radar: transcribe " + id);
            // Set before startSession, because the "starting" state that follows uses it to
            // recognise the radar's own session.
            acceptedId_ = id;
            Settings settings = hooks_.settings ? hooks_.settings() : Settings{};
            // The chosen application is stored ahead of the start, and only when it differs from
            // the present setting.
            if (settings.appId != id && hooks_.updateSettings) hooks_.updateSettings({{"appId", id}});
            if (hooks_.startSession) hooks_.startSession(id, settings.mic, "radar");
        } else {
            log((action == "accept" ? "radar: busy, not now " : "radar: not now ") + id);
        }
    } else if (action == "copy") {
        toMain({{"type", "copyTranscript"}, {"from", "callout"}});
    } else if (action == "open") {
        if (callout_) callout_->hide(true);
        if (hooks_.showPanel) hooks_.showPanel();
    }
}

void RadarHost::callEnded(const std::string& id) {
    // Only a session that the radar started, and for this very application, is stopped by the
    // call's end. One started by hand keeps running.
    if (sessionOrigin_ != "radar" || sessionApp_ != id) {
        log("radar: call ended " + id + ", not the radar's session");
        return;
    }
    Json status = hooks_.sessionStatus ? hooks_.sessionStatus() : Json::object();
    if (!status.is_object()) return;
    std::string state = status.value("state", std::string());
    // In other states there is nothing left to stop, so no end card is prepared either.
    if (state != "live" && state != "starting") return;
    std::optional<std::chrono::system_clock::time_point> startedAt;
    // The status gives milliseconds since the clock's epoch: 90,000 becomes a point 90 s after it.
    if (auto it = status.find("startedAt"); it != status.end() && it->is_number())
        startedAt = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double, std::milli>(it->get<double>())));
    std::optional<std::string> appName;
    if (auto it = status.find("appName"); it != status.end() && it->is_string()) appName = it->get<std::string>();
    auto now = hooks_.now();
    // Captured before the stop, while the status still describes this session. showEnd() picks it
    // up when the state reaches "idle".
    pendingEnd_ = End{CallApps::displayName(id, appName), startedAt, now, hooks_.savingCurrent && hooks_.savingCurrent()};
    long long after = startedAt ? static_cast<long long>(seconds(now - *startedAt)) : 0;
    log("radar: call ended " + id + " after " + std::to_string(after) + " s");
    if (hooks_.stopSession) hooks_.stopSession();
}

void RadarHost::showEnd() {
    if (!pendingEnd_) return;
    End end = std::move(*pendingEnd_);
    // Cleared before the word check, so a session without words cannot leave its card for the next
    // one.
    pendingEnd_.reset();
    if (!hooks_.heardWords || !hooks_.heardWords()) return;
    // Rounded to the nearest second, so 754.6 s gives 755, whereas the log line in callEnded()
    // cuts it to 754. An unknown start gives 0, and a clock set back cannot make it negative.
    long long duration = end.startedAt ? std::llround(std::max(0.0, seconds(end.endedAt - *end.startedAt))) : 0;
    Json card = {{"appName", end.appName}, {"durationSec", duration}, {"saved", end.saved}};
    if (pageShown()) toMain({{"type", "radar"}, {"phase", "ended"}, {"ended", card}});
    else if (callout_) callout_->showEnded(card);
}

void RadarHost::offerIntro() {
    // A session that never went live brings no intro card, and a card already pending is not
    // announced again.
    if (!liveSince_ || defaults_.boolean(introPendingKey).value_or(false)) return;
    Settings settings = hooks_.settings ? hooks_.settings() : Settings{};
    bool due = RadarIntro::due(sessionOrigin_ ? std::optional<std::string_view>(*sessionOrigin_) : std::nullopt,
                               sessionApp_ ? std::optional<std::string_view>(*sessionApp_) : std::nullopt,
                               seconds(hooks_.now() - *liveSince_), defaults_.boolean(introDoneKey).value_or(false),
                               settings.radar, hooks_.modelReady && hooks_.modelReady());
    if (!due) return;
    defaults_.set(introPendingKey, true);
    if (hooks_.send) hooks_.send({{"type", "radarIntro"}});
    log("radar: intro card due");
}

void RadarHost::introDone(bool enable) {
    if (!radar_) return;
    // Either answer settles the card; declining marks it done as well.
    markIntroDone();
    log(enable ? "radar: intro card answered (turn on)" : "radar: intro card answered (no thanks)");
    Settings settings = hooks_.settings ? hooks_.settings() : Settings{};
    if (enable && !settings.radar && hooks_.updateSettings) hooks_.updateSettings({{"radar", true}});
}

void RadarHost::markIntroDone() {
    defaults_.set(introDoneKey, true);
    defaults_.set(introPendingKey, false);
}

std::vector<RadarHost::MenuItem> RadarHost::offerItems() {
    std::vector<MenuItem> items;
    // Empty unless an offer is open, so the caller can add the result to a menu as it is.
    if (!radar_ || !offerId_ || !commands_ || !commands_->offer) return items;
    auto name = commands_->offer->find("name");
    if (name == commands_->offer->end() || !name->is_string()) return items;
    bool russian = hooks_.russian && hooks_.russian();
    std::weak_ptr<RadarHost> weak = weak_from_this();
    std::string title = (russian ? "Расшифровать звонок (" : "Transcribe Call (") + name->get<std::string>() + ")";
    // Menu picks go through answer(), the same path as the card's buttons. The weak pointer covers
    // a menu that outlives the host.
    items.push_back({title, false, false, [weak] {
                         if (auto self = weak.lock()) self->answer("accept");
                     }});
    items.push_back({russian ? "Не сейчас" : "Not Now", false, false, [weak] {
                         if (auto self = weak.lock()) self->answer("dismiss");
                     }});
    items.push_back({"", false, true, {}});
    return items;
}

std::vector<RadarHost::MenuItem> RadarHost::radarItems() {
    std::vector<MenuItem> items;
    if (!radar_) return items;
    bool russian = hooks_.russian && hooks_.russian();
    bool on = hooks_.settings && hooks_.settings().radar;
    std::weak_ptr<RadarHost> weak = weak_from_this();
    items.push_back({russian ? "Предлагать расшифровку звонков" : "Offer to Transcribe Calls", on, false, [weak] {
                         auto self = weak.lock();
                         if (!self || !self->hooks_.updateSettings || !self->hooks_.settings) return;
                         // Flips the setting as it is when clicked, not the value of `on` from
                         // when the menu was built.
                         self->hooks_.updateSettings({{"radar", !self->hooks_.settings().radar}});
                     }});
    return items;
}

} // namespace murmelo::radar
