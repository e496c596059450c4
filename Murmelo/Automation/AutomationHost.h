#pragma once
// Connects the automation controller to the running program: the controller's hooks reach the
// session, the library, the clipboard, the panel and the page (through the bridge) by the ports
// the shell hands in; the page's automation commands and the "automation" snapshot entry are
// installed on the bridge; waiting links are delivered once the shell says so; the radar gate
// hears when an automation request is on screen; and the command-line stand-in for intents runs
// here, always asking the user first before a start or anything that returns text.
//
// Thread contract: a main-thread object. Every member function, port and controller hook runs on
// the main thread; delayed work is posted to the main executor and holds the host weakly.
#include "Murmelo/Automation/AutomationRequest.h"
#include "Murmelo/Bridge/DesktopPorts.h"
#include "Murmelo/Automation/LinkInbox.h"
#include "Murmelo/Bridge/Bridge.h"
#include "MurmeloCore/Automation/AutomationController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

class AutomationHost : public std::enable_shared_from_this<AutomationHost> {
public:
    using Controller = AutomationController;
    using Record = Controller::Record;

    struct Ports {
        std::function<std::vector<Controller::ListenApp>()> listenApps; // the sound layer's list
        std::function<std::vector<AppAliases::App>()> runningApps;       // ordinary applications running
        std::function<Controller::SessionInfo()> session;
        std::function<Controller::Choices()> choices;
        // Starts a live session when the session is idle; origin "url" or "intent".
        std::function<void(const std::string& appId, bool mic, std::string_view origin)> start;
        std::function<void()> stop;
        std::function<void(const std::string& text)> hint;
        std::function<void()> show;   // the pinned panel to the front, else the popover
        std::function<void()> toggle; // the popover open or closed (the pinned panel to the front)
        std::function<bool()> popoverShown;
        std::function<bool()> panelPinned;
        std::shared_ptr<ClipboardPort> clipboard;
        std::function<std::optional<Record>()> current;
        std::function<void(std::function<void(std::optional<Record>)> done)> newest;
        std::function<void(const std::string& recordId, std::function<void(std::string)> done)> markdown;
        std::function<bool()> needsModel;
        std::function<bool()> saving;
        // The radar gate's request condition, called when it changes.
        std::function<void(bool open)> requestOpen;
        std::function<void(const std::string& line)> log;
        bool russian = false;
    };

    struct Services {
        std::shared_ptr<MainExecutor> main;
        std::shared_ptr<BridgeClock> clock;
        platform::defaults::UserDefaults* defaults = nullptr; // "automationTrusted"
        std::shared_ptr<Bridge> bridge;
        Ports ports;
    };

    // Creates the controller and installs the automation feature, its command handler and its
    // snapshot entry on the bridge. Throws std::invalid_argument when main, clock, defaults or
    // bridge is missing.
    static std::shared_ptr<AutomationHost> make(Services services);

    // After all installers: the inbox's waiting links go to the controller, oldest first, and so
    // does every later link.
    void deliverWaitingLinks(LinkInbox& inbox);
    // The session's state changed ("idle", "starting", "live", "stopping").
    void sessionChanged(std::string_view from, std::string_view to);
    // The stopped session's engines have all finished.
    void enginesFinished();
    // Recomputes the radar gate's request condition (also after the popover or panel changed).
    void requestChanged();

    // A command-line request: asks the user on the page, then runs it; `done` gets one answer.
    void run(const AutomationRequest& request, std::function<void(AutomationAnswer)> done);

    Controller& controller() { return *controller_; }
    // The page's commands ("ask:answer", "automation:forget"; "start" and "stop" are seen, not taken).
    bool handle(const std::string& cmd, const nlohmann::json& args, Bridge::ViewRole role, const BridgeReply& reply);
    // The snapshot entry {"automation": {"trusted": [...]}}.
    nlohmann::json state();

private:
    struct Token {};

public:
    AutomationHost(Token, Services services);
    ~AutomationHost();
    AutomationHost(const AutomationHost&) = delete;
    AutomationHost& operator=(const AutomationHost&) = delete;

private:
    struct Waiting {
        std::string cardId;
        AutomationRequest request;
        std::function<void(AutomationAnswer)> done;
    };

    Controller::Hooks hooks();
    void install();
    void sent(const nlohmann::json& event);
    void answered(std::string_view answer);
    void carryOut(const AutomationRequest& request, std::function<void(AutomationAnswer)> done);
    void log(const std::string& line) const;

    Services services_;
    std::unique_ptr<Controller> controller_;
    std::optional<Waiting> waiting_;
    bool requestOpen_ = false;
};

} // namespace murmelo
