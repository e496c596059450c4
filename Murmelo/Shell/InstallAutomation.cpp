// The automation installer: links and command-line requests into the automation host, whose ports
// reach the session, the library, the clipboard, the panel and the hint bubble.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Automation/AutomationHost.h"
#include "Murmelo/Automation/LinkInbox.h"
#include "Murmelo/Automation/RunningApps.h"
#include "Murmelo/Bridge/DesktopPorts.h"
#include "Murmelo/Bridge/LiveCommands.h"
#include "Murmelo/Library/Transcripts.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Shell/StatusHint.h"
#include "MurmeloCore/Radar/CallApps.h"

#include <gtk/gtk.h>

#include <cctype>

namespace murmelo::shell {

namespace {

constexpr double hintSeconds = 3;

bool isLink(const std::string& uri) {
    static constexpr std::string_view scheme = "murmelo:";
    if (uri.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
    return true;
}

} // namespace

// Created by whichever comes first of openLinks, setAutomationRequestHook and installAutomation,
// so links and the hook can arrive before there is a host. Code outside installAutomation must
// therefore expect the host to be empty.
struct AppDelegate::AutomationState {
    // Links wait here from the program's start until the host takes them.
    LinkInbox inbox;
    std::shared_ptr<AutomationHost> host;
    // The start the page, the radar and automation share, with the origin "url" or "intent".
    std::shared_ptr<LiveCommands> live;
    // The radar gate's request condition and its listener.
    bool requestOpen = false;
    // Called from the requestOpen port, after the flag has been updated.
    std::function<void(bool)> requestHook;
};

// Builds the ports the host works through, creates the host, then ties it to the session's
// callbacks, the bridge and termination. Without an automation session nothing is installed, and
// later requests are answered as not ready. Ports for optional services stay unset when the
// service is absent.
void AppDelegate::installAutomation() {
    if (!services_.automationSession) return;
    // An existing state is kept because its inbox may already hold links from the start, and its
    // hook may be set.
    if (!automation_) automation_ = std::make_shared<AutomationState>();
    // Weak, because the state owns the host and the host takes the ports: a strong pointer in a
    // port would close a cycle and keep them all alive.
    std::weak_ptr<AutomationState> state = automation_;
    // Ports that capture this test it first, since they can be called after the delegate is gone.
    std::weak_ptr<bool> alive = alive_;
    auto session = services_.automationSession;
    auto bridge = bridge_;
    automation_->live = std::make_shared<LiveCommands>(LiveCommands::Token{}, bridge_,
                                                       LiveCommands::Services{session, services_.automationApps});

    AutomationHost::Ports p;
    if (auto apps = services_.automationApps) {
        p.listenApps = [apps] {
            std::vector<AutomationController::ListenApp> list;
            for (const auto& group : apps->list())
                list.push_back({group.id, CallApps::displayName(group.id, group.name), group.playing});
            return list;
        };
    }
    if (auto running = services_.runningApps) p.runningApps = [running] { return running->running(); };
    p.session = [session] {
        AutomationController::SessionInfo info;
        const auto status = session->currentStatus();
        // A status that is no object gives the default info; below, a field that is missing or not
        // a string keeps its default too.
        if (!status.is_object()) return info;
        if (auto state = status.find("state"); state != status.end() && state->is_string()) info.state = *state;
        if (auto name = status.find("appName"); name != status.end() && name->is_string()) info.appName = *name;
        return info;
    };
    // Read from the bridge at each call, so a changed setting counts for the next start.
    p.choices = [bridge] { return AutomationController::Choices{bridge->settings().appId, bridge->settings().mic}; };
    p.start = [state](const std::string& appId, bool mic, std::string_view origin) {
        auto s = state.lock();
        if (!s || !s->live) return;
        // An origin other than "intent" is treated as a link's.
        s->live->startSession(appId, mic, origin == "intent" ? LiveCommands::StartOrigin::intent : LiveCommands::StartOrigin::url);
    };
    p.stop = [session] { session->stop(); };
    p.hint = [](const std::string& text) { StatusHint::show(text, hintSeconds); };
    p.show = [this, alive] {
        if (alive.expired()) return;
        bringForward();
    };
    p.toggle = [this, alive] {
        if (alive.expired()) return;
        togglePanel();
    };
    p.popoverShown = [this, alive] { return !alive.expired() && panelShown(); };
    p.panelPinned = [this, alive] { return !alive.expired() && pinned(); };
    p.clipboard = services_.automationClipboard;
    if (auto library = services_.library) {
        auto main = services_.bridge.main;
        p.current = [library]() -> std::optional<AutomationController::Record> {
            auto buffer = library->currentBuffer();
            if (!buffer) return std::nullopt;
            return AutomationController::Record{buffer->first, std::move(buffer->second)};
        };
        // The library answers on its own queue; the controller hears it on the main thread.
        p.newest = [library, main](std::function<void(std::optional<AutomationController::Record>)> done) {
            library->newestRecord([main, done = std::move(done)](std::optional<library::Transcripts::Found> found) {
                std::optional<AutomationController::Record> record;
                if (found) record = AutomationController::Record{found->meta.id, std::move(found->rows)};
                // Posted also when nothing was found, so the caller hears an empty record instead
                // of waiting for an answer.
                main->post([done, record = std::move(record)] { done(record); });
            });
        };
        p.markdown = [library, main](const std::string& id, std::function<void(std::string)> done) {
            library->exportRecord(id, library::Transcripts::ExportFormat::md,
                                  [main, done = std::move(done)](std::optional<std::string> text) {
                                      // A failed export arrives as an empty text, so the receiver
                                      // cannot tell it from an empty record.
                                      main->post([done, text = text.value_or("")] { done(text); });
                                  });
        };
        p.saving = [library] { return library->savingCurrent(); };
    }
    // True only when there is no downloaded model and the cloud is not chosen: with no model
    // service but the cloud chosen, the answer is false.
    p.needsModel = [bridge] {
        const auto& services = bridge->services();
        if (services.model && services.model->downloaded()) return false;
        return !bridge->cloudChosen();
    };
    p.requestOpen = [state](bool open) {
        auto s = state.lock();
        if (!s) return;
        // Set before the hook runs, so a hook that asks automationRequestOpen gets the new value.
        s->requestOpen = open;
        if (s->requestHook) s->requestHook(open);
    };
    p.log = [this, alive](const std::string& line) {
        if (!alive.expired()) log(line);
    };
    p.russian = services_.russian;
    auto host = AutomationHost::make({services_.bridge.main, services_.bridge.clock, services_.bridge.defaults, bridge_, std::move(p)});
    automation_->host = host;

    // The session's callbacks come on its queue: the earlier closures first, then the host on the main loop.
    if (auto live = services_.session) {
        std::weak_ptr<AutomationHost> weak = host;
        auto main = services_.bridge.main;
        // The earlier closure is copied into the new one before being replaced, and still runs
        // directly on the session's queue. Only the host's part is posted, with the two states
        // held by value. A second installation would add another layer, not replace this one.
        live->onStateChange = [previous = live->onStateChange, weak, main](Session::State from, Session::State to) {
            if (previous) previous(from, to);
            main->post([weak, from, to] {
                if (auto host = weak.lock()) host->sessionChanged(Session::name(from), Session::name(to));
            });
        };
        live->onEngineFinished = [previous = live->onEngineFinished, weak, main](Session::State now, bool stillFinishing) {
            if (previous) previous(now, stillFinishing);
            // The host is told only when no engine is left finishing.
            if (stillFinishing) return;
            main->post([weak] {
                if (auto host = weak.lock()) host->enginesFinished();
            });
        };
    }

    // A start from a link or a request that fails: the page's live view comes to the front.
    if (!bridge_->onFatalStart) {
        // Weak, because this closure is stored in the bridge itself and a strong pointer would
        // keep the bridge alive. The handler is set only where none exists; unlike the session's
        // callbacks it is not chained.
        std::weak_ptr<Bridge> weakBridge = bridge_;
        bridge_->onFatalStart = [this, alive, weakBridge] {
            if (auto b = weakBridge.lock()) b->send({{"type", "navigate"}, {"view", "live"}});
            if (alive.expired()) return;
            bringForward();
        };
    }

    // A request still waiting when the program quits is answered while the loop still runs.
    termination_.add("automation", [state] {
        // From here on runAutomation finds no host and answers not ready, and waiting links stay
        // in the inbox.
        if (auto s = state.lock()) s->host.reset();
    });
}

// Without a host this does nothing and the links stay in the inbox, so it has to be called once
// installation is done.
void AppDelegate::deliverWaitingLinks() {
    if (automation_ && automation_->host) automation_->host->deliverWaitingLinks(automation_->inbox);
}

std::vector<std::string> AppDelegate::openLinks(const std::vector<std::string>& uris) {
    if (!services_.automationSession) return uris;
    if (!automation_) automation_ = std::make_shared<AutomationState>();
    std::vector<std::string> rest;
    for (const auto& uri : uris) {
        // A second start's sender is our own relay: the link comes from no one we can name.
        if (isLink(uri))
            automation_->inbox.receive(uri, std::nullopt);
        else
            rest.push_back(uri);
    }
    return rest;
}

// When there is no host, done runs before this returns. The command-line handler allows for that:
// it keeps the status of an immediate answer and returns it itself.
void AppDelegate::runAutomation(const AutomationRequest& request, std::function<void(AutomationAnswer)> done) {
    if (!automation_ || !automation_->host) {
        done(AutomationAnswer::failure(
            AutomationController::intentErrorText(AutomationController::IntentError::notReady, services_.russian)));
        return;
    }
    automation_->host->run(request, std::move(done));
}

void AppDelegate::automationPanelChanged() {
    if (automation_ && automation_->host) automation_->host->requestChanged();
}

bool AppDelegate::automationRequestOpen() const { return automation_ && automation_->requestOpen; }

void AppDelegate::setAutomationRequestHook(std::function<void(bool open)> hook) {
    // Creates the state if needed, so the hook can be set before installation. It replaces an
    // earlier hook and is not called with the present value, which automationRequestOpen gives.
    if (!automation_) automation_ = std::make_shared<AutomationState>();
    automation_->requestHook = std::move(hook);
}

} // namespace murmelo::shell
