// The captions installer: the captions host, its bar and hot key.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Bridge/LiveCommands.h"
#include "Murmelo/Captions/CaptionsBar.h"
#include "Murmelo/Captions/CaptionsCommands.h"
#include "Murmelo/Captions/CaptionsHost.h"
#include "Murmelo/Cloud/Stats.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Shell/MenuActions.h"
#include "Murmelo/Shell/SatelliteView.h"
#include "MurmeloCore/Shell/StatusMenu.h"

#include <map>

namespace murmelo::shell {

struct AppDelegate::CaptionsState {
    std::shared_ptr<captions::CaptionsHost> host;
    std::shared_ptr<LiveCommands> live; // its settings update
    MenuActions menuActions;
};

void AppDelegate::installCaptions() {
    if (!services_.captionsDesktop || !services_.captionsKeys || !services_.session || !services_.bridge.defaults) return;
    captions_ = std::make_shared<CaptionsState>();
    auto& state = *captions_;
    std::weak_ptr<Bridge> weakBridge = bridge_;
    state.live = std::make_shared<LiveCommands>(LiveCommands::Token{}, bridge_,
                                                LiveCommands::Services{services_.liveControl, nullptr});
    std::weak_ptr<LiveCommands> live = state.live;
    auto featureOn = [weakBridge] {
        auto bridge = weakBridge.lock();
        return bridge && bridge->features().contains(Bridge::Feature::captions);
    };

    platform::web::WebViewOptions pageOptions;
    pageOptions.pageFolder = services_.pageFolder;
    pageOptions.inspectable = platform::web::WebView::inspectableFrom(*services_.bridge.defaults);
    captions::CaptionsBar::Hooks barHooks;
    barHooks.send = [weakBridge](const nlohmann::json& event) {
        if (auto bridge = weakBridge.lock()) bridge->send(event, Bridge::ViewRole::captions);
    };
    barHooks.makePage = [weakBridge, pageOptions](captions::CaptionsWindow& window) -> std::unique_ptr<captions::CaptionsPage> {
        auto bridge = weakBridge.lock();
        if (!bridge) return nullptr;
        return std::make_unique<SatelliteView<captions::CaptionsPage, captions::CaptionsWindow>>(window, bridge, pageOptions, Bridge::ViewRole::captions);
    };
    barHooks.detach = [weakBridge] {
        if (auto bridge = weakBridge.lock()) bridge->detach(Bridge::ViewRole::captions);
    };
    barHooks.log = services_.log;
    auto bar = std::make_unique<captions::CaptionsBar>(services_.captionsDesktop, *services_.bridge.defaults, std::move(barHooks));

    captions::CaptionsHost::Hooks hooks;
    hooks.addFeature = [weakBridge] {
        if (auto bridge = weakBridge.lock()) bridge->addFeature(Bridge::Feature::captions);
    };
    hooks.featureOn = featureOn;
    hooks.settings = [weakBridge] {
        auto bridge = weakBridge.lock();
        return bridge ? bridge->settings() : Settings{};
    };
    hooks.updateSettings = [live](const nlohmann::json& changes) {
        if (auto commands = live.lock()) commands->updateSettings(changes);
    };
    hooks.sendToCaptions = [weakBridge](const nlohmann::json& event) {
        if (auto bridge = weakBridge.lock()) bridge->send(event, Bridge::ViewRole::captions);
    };
    hooks.noteFeature = [stats = std::weak_ptr<Stats>(services_.stats)](std::string_view feature) {
        if (auto counts = stats.lock()) counts->noteFeature(std::string(feature));
    };
    state.host = captions::CaptionsHost::install(std::move(hooks), std::move(bar), services_.captionsKeys,
                                                 *services_.bridge.defaults, services_.log);
    std::weak_ptr<captions::CaptionsHost> host = state.host;

    bridge_->setHandler(Bridge::Feature::captions, [weakBridge, host, featureOn](const std::string& cmd, const nlohmann::json&,
                                                                               Bridge::ViewRole role, const BridgeReply& reply) {
        return captions::CaptionsCommands::handle(
            cmd, featureOn(), role == Bridge::ViewRole::captions,
            [weakBridge, host] {
                auto bridge = weakBridge.lock();
                auto h = host.lock();
                if (!bridge) return nlohmann::json::object();
                return captions::CaptionsCommands::state(bridge->recentRows(), bridge->recentTranslations(), bridge->palette(),
                                                         h ? h->layout() : nlohmann::json::object());
            },
            [reply](const nlohmann::json& value) { reply.value(value); });
    });
    bridge_->setStateSource(Bridge::StatePart::captions, [host, featureOn] {
        auto h = host.lock();
        return captions::CaptionsCommands::fields(featureOn(), h ? h->hotkeyText() : std::nullopt);
    });
    bridge_->onSettingsChanged = state.host->chainSettings(bridge_->onSettingsChanged);
    auto previousState = services_.session->onStateChange;
    auto chained = state.host->chainSessionState({});
    services_.session->onStateChange = [previousState, chained](Session::State old, Session::State now) {
        if (previousState) previousState(old, now);
        chained(Session::name(old), Session::name(now));
    };
}

void AppDelegate::captionsTerminate() {
    if (captions_ && captions_->host) captions_->host->quit();
}

void AppDelegate::captionsMenuRows(StatusMenuState& menu) {
    if (!captions_ || !captions_->host) return;
    auto& actions = captions_->menuActions;
    actions.clear();
    const char* ids[] = {"captionsToggle", "captionsReset"};
    size_t next = 0;
    for (const auto& item : captions_->host->menuItems()) {
        std::string id = next < std::size(ids) ? ids[next] : "captionsItem" + std::to_string(next);
        ++next;
        actions[id] = item.action;
        menu.captions.push_back({item.title, id, item.checked, false, item.keyEquivalent.value_or("")});
    }
}

bool AppDelegate::captionsMenuAction(const std::string& action) {
    return captions_ && runMenuAction(captions_->menuActions, action);
}

} // namespace murmelo::shell
