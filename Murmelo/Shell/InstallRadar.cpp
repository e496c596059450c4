// The radar installer: the call radar, its host and the callout panel.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Bridge/LiveCommands.h"
#include "Murmelo/Cloud/Stats.h"
#include "Murmelo/Library/Transcripts.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Radar/CallRadar.h"
#include "Murmelo/Radar/CalloutPanel.h"
#include "Murmelo/Radar/RadarCommands.h"
#include "Murmelo/Shell/MenuActions.h"
#include "Murmelo/Shell/SatelliteView.h"
#include "MurmeloCore/Shell/StatusMenu.h"

#include <gtk/gtk.h>

#include <map>

namespace murmelo::shell {

struct AppDelegate::RadarState {
    std::shared_ptr<radar::RadarHost> host;
    std::shared_ptr<radar::RadarCommands> commands;
    std::shared_ptr<radar::CalloutPanel> callout;
    std::shared_ptr<LiveCommands> live;
    std::unique_ptr<radar::GateWatch> gateWatch;
    // Automation wants the radar quiet (a start pending, an ask card open); none: never.
    std::function<bool()> automationRequest;
    // The actions of the menu rows last built.
    MenuActions menuActions;
};

void AppDelegate::installRadar() {
    if (!services_.radarAudio || !services_.calloutDesktop || !services_.liveControl || !services_.session ||
        !services_.bridge.defaults)
        return;
    if (!radar_) radar_ = std::make_shared<RadarState>();
    auto& state = *radar_;
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Bridge> weakBridge = bridge_;
    auto main = services_.bridge.main;
    state.live = std::make_shared<LiveCommands>(LiveCommands::Token{}, bridge_, LiveCommands::Services{services_.liveControl, nullptr});
    std::weak_ptr<LiveCommands> live = state.live;
    auto featureOn = [weakBridge] {
        auto bridge = weakBridge.lock();
        return bridge && bridge->features().contains(Bridge::Feature::radar);
    };
    auto settings = [weakBridge] {
        auto bridge = weakBridge.lock();
        return bridge ? bridge->settings() : Settings{};
    };
    auto updateSettings = [live](const nlohmann::json& changes) {
        if (auto commands = live.lock()) commands->updateSettings(changes);
    };
    // The sound server lists a call application under its own id ("zoom"), not the catalogue's
    // ("us.zoom.xos"): sessions and the chosen application take the listed one.
    auto listedId = [findApp = services_.findCallApp](const std::string& id) {
        auto app = findApp ? findApp(id) : std::nullopt;
        return app && !app->id.empty() ? app->id : id;
    };

    radar::RadarCommands::Hooks commandHooks;
    commandHooks.main = main;
    commandHooks.featureOn = featureOn;
    commandHooks.settings = settings;
    commandHooks.updateSettings = updateSettings;
    commandHooks.sendToCallout = [weakBridge](const nlohmann::json& event) {
        if (auto bridge = weakBridge.lock()) bridge->send(event, Bridge::ViewRole::callout);
    };
    commandHooks.copyText = services_.copyText;
    commandHooks.now = [] { return std::chrono::steady_clock::now(); };
    commandHooks.defaults = services_.bridge.defaults;
    state.commands = radar::RadarCommands::make(std::move(commandHooks));
    std::weak_ptr<radar::RadarCommands> commands = state.commands;

    radar::CalloutPanel::Hooks panelHooks;
    platform::web::WebViewOptions pageOptions;
    pageOptions.pageFolder = services_.pageFolder;
    pageOptions.inspectable = platform::web::WebView::inspectableFrom(*services_.bridge.defaults);
    panelHooks.makePage = [weakBridge, pageOptions](radar::CalloutWindow& window) -> std::unique_ptr<radar::CalloutPage> {
        auto bridge = weakBridge.lock();
        if (!bridge) return nullptr;
        return std::make_unique<SatelliteView<radar::CalloutPage, radar::CalloutWindow>>(window, bridge, pageOptions, Bridge::ViewRole::callout);
    };
    panelHooks.detach = [weakBridge] {
        if (auto bridge = weakBridge.lock()) bridge->detach(Bridge::ViewRole::callout);
    };
    panelHooks.deliver = [commands](const nlohmann::json& event) {
        if (auto c = commands.lock()) c->deliverToCallout(event);
    };
    panelHooks.calloutMade = [commands] {
        if (auto c = commands.lock()) c->calloutMade();
    };
    state.callout = radar::CalloutPanel::make(services_.calloutDesktop, std::move(panelHooks));

    radar::RadarHost::Hooks hooks;
    hooks.main = main;
    hooks.addFeature = [weakBridge] {
        if (auto bridge = weakBridge.lock()) bridge->addFeature(Bridge::Feature::radar);
    };
    hooks.settings = settings;
    hooks.updateSettings = [updateSettings, listedId](const nlohmann::json& changes) {
        nlohmann::json listed = changes;
        if (auto it = listed.find("appId"); it != listed.end() && it->is_string()) *it = listedId(it->get<std::string>());
        updateSettings(listed);
    };
    hooks.startSession = [live, listedId](const std::string& appId, bool mic, const std::string&) {
        if (auto commands = live.lock()) commands->startSession(listedId(appId), mic, LiveCommands::StartOrigin::radar);
    };
    hooks.sessionStatus = [port = services_.liveControl] { return port->currentStatus(); };
    hooks.stopSession = [port = services_.liveControl] { port->stop(); };
    hooks.sendToMain = [weakBridge](const nlohmann::json& event) {
        if (auto bridge = weakBridge.lock()) bridge->send(event, Bridge::ViewRole::main);
    };
    hooks.send = [weakBridge](const nlohmann::json& event) {
        if (auto bridge = weakBridge.lock()) bridge->send(event);
    };
    hooks.heardWords = [weakBridge] {
        auto bridge = weakBridge.lock();
        return bridge && radar::RadarCommands::heardWords(bridge->recentRows());
    };
    hooks.modelReady = [weakBridge] {
        auto bridge = weakBridge.lock();
        if (!bridge) return false;
        const auto& ports = bridge->services();
        if (bridge->cloudChosen()) return true;
        if (!ports.model) return false;
        nlohmann::json model = ports.model->stateJson();
        if (model.is_object() && model.value("state", std::string()) == "failed") return false;
        return ports.model->downloaded();
    };
    hooks.live = [this, alive] { return !alive.expired() && live_; };
    hooks.popoverShown = [this, alive] { return !alive.expired() && panelShown(); };
    hooks.pinned = [this, alive] { return !alive.expired() && pinned(); };
    hooks.showPanel = [this, alive] {
        if (alive.expired()) return;
        bringForward();
    };
    hooks.nudgeGlyph = [this, alive] {
        if (!alive.expired()) nudgeGlyph();
    };
    hooks.savingCurrent = [weakBridge, library = std::weak_ptr<library::Transcripts>(services_.library)] {
        auto bridge = weakBridge.lock();
        auto transcripts = library.lock();
        return bridge && transcripts && bridge->features().contains(Bridge::Feature::library) && transcripts->savingCurrent();
    };
    hooks.noteFeature = [stats = std::weak_ptr<Stats>(services_.stats)](std::string_view feature) {
        if (auto counts = stats.lock()) counts->noteFeature(std::string(feature));
    };
    hooks.findApp = services_.findCallApp;
    hooks.russian = [russian = services_.russian] { return russian; };
    hooks.now = [] { return std::chrono::system_clock::now(); };
    hooks.log = services_.log;

    auto audio = services_.radarAudio;
    auto log = services_.log;
    auto makeRadar = [main, audio, log](RadarMode mode) {
        return radar::CallRadar::make(mode, {main, radar::makeSerialExecutor("mrm.radar"), radar::systemUptime, audio, log});
    };
    state.host = radar::RadarHost::install(std::move(hooks), *services_.bridge.defaults, makeRadar, state.callout, state.commands);
    if (!state.host->installed()) return;
    std::weak_ptr<radar::RadarHost> host = state.host;

    bridge_->setHandler(Bridge::Feature::radar, [commands](const std::string& cmd, const nlohmann::json& args,
                                                           Bridge::ViewRole role, const BridgeReply& reply) {
        auto c = commands.lock();
        return c && c->handle(cmd, args, role, reply);
    });
    bridge_->setStateSource(Bridge::StatePart::radar, [commands] {
        auto c = commands.lock();
        return c ? c->state() : nlohmann::json::object();
    });
    // The automation installer normally set it already.
    if (!bridge_->onFatalStart) {
        bridge_->onFatalStart = [this, alive] {
            if (alive.expired()) return;
            bringForward();
        };
    }
    auto previousModel = bridge_->radarHooks.onModelState;
    bridge_->radarHooks.onModelState = [previousModel, host](const std::string& model) {
        if (previousModel) previousModel(model);
        if (auto h = host.lock()) h->modelStateChanged();
    };
    bridge_->onSettingsChanged = state.host->chainSettings(bridge_->onSettingsChanged);
    auto previousState = services_.session->onStateChange;
    auto chained = state.host->chainSessionState({});
    services_.session->onStateChange = [previousState, chained](Session::State old, Session::State now) {
        if (previousState) previousState(old, now);
        chained(Session::name(old), Session::name(now));
    };
    if (services_.radarGateWatch) {
        radar::GateWatch::Handlers handlers;
        handlers.screenLocked = [host](bool locked) {
            if (auto h = host.lock()) h->setScreenLocked(locked);
        };
        handlers.screensAsleep = [host](bool asleep) {
            if (auto h = host.lock()) h->setScreensAsleep(asleep);
        };
        handlers.sessionActive = [host](bool active) {
            if (auto h = host.lock()) h->setSessionActive(active);
        };
        state.gateWatch = services_.radarGateWatch(std::move(handlers));
    }
    // The automation's waiting start keeps the radar's gate open; each change of it refreshes.
    setRadarAutomationRequest([this] { return automationRequestOpen(); });
    setAutomationRequestHook([this, alive](bool) {
        if (!alive.expired()) radarRefresh();
    });
    radarRefresh();
}

void AppDelegate::setRadarAutomationRequest(std::function<bool()> request) {
    if (!radar_) radar_ = std::make_shared<RadarState>();
    radar_->automationRequest = std::move(request);
}

void AppDelegate::radarRefresh() {
    if (!radar_ || !radar_->host) return;
    radar_->host->setRequestOpen(radar_->automationRequest && radar_->automationRequest());
    radar_->host->refresh();
}

void AppDelegate::radarPopoverShown() {
    if (!radar_ || !radar_->host) return;
    if (radar_->automationRequest) radar_->host->setRequestOpen(radar_->automationRequest());
    radar_->host->popoverShown();
}

void AppDelegate::radarPopoverClosed() {
    if (!radar_ || !radar_->host) return;
    if (radar_->automationRequest) radar_->host->setRequestOpen(radar_->automationRequest());
    radar_->host->popoverClosed();
}

void AppDelegate::radarPinned() {
    if (!radar_ || !radar_->host) return;
    if (radar_->automationRequest) radar_->host->setRequestOpen(radar_->automationRequest());
    radar_->host->pinned();
}

void AppDelegate::radarMenuRows(StatusMenuState& menu) {
    if (!radar_ || !radar_->host) return;
    auto& actions = radar_->menuActions;
    actions.clear();
    auto rows = [&actions](const std::vector<radar::RadarHost::MenuItem>& items, std::vector<std::string> ids) {
        std::vector<MenuRow> out;
        size_t next = 0;
        for (const auto& item : items) {
            if (item.separator) {
                out.push_back(MenuRow::line());
                continue;
            }
            std::string id = next < ids.size() ? ids[next] : "radarItem" + std::to_string(next);
            ++next;
            actions[id] = item.action;
            out.push_back({item.title, id, item.checked, false, ""});
        }
        return out;
    };
    menu.radarOffer = rows(radar_->host->offerItems(), {"radarAccept", "radarDismiss"});
    menu.radar = rows(radar_->host->radarItems(), {"radarToggle"});
}

bool AppDelegate::radarMenuAction(const std::string& action) {
    return radar_ && runMenuAction(radar_->menuActions, action);
}

} // namespace murmelo::shell
