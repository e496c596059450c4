#pragma once
// The page's live commands ("start", "stop", "setSettings", "listApps") and the one start operation
// that the page, the radar and automation share: it refuses while a session is not idle, announces
// the start to the page before anything else, and turns a failed start into a page event.
//
// Thread contract: main thread, like the bridge. The session's start finishes on any thread and is
// handed back through the main executor, holding this object weakly.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/DesktopPorts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

class LiveCommands : public std::enable_shared_from_this<LiveCommands> {
public:
    using Json = nlohmann::json;
    enum class StartOrigin { popover, radar, url, intent };
    static std::string_view name(StartOrigin origin);

    struct Services {
        std::shared_ptr<LiveControlPort> session; // the same session the bridge reads
        std::shared_ptr<AppListPort> apps;        // none: "listApps" lists nothing
    };

    // Installs the commands on the bridge, which keeps this object alive through them.
    static std::shared_ptr<LiveCommands> install(const std::shared_ptr<Bridge>& bridge, Services services);

    // `done` gets an error text only for a failure that is not a session error.
    void startSession(const std::string& appId, bool mic, StartOrigin origin,
                      std::function<void(std::optional<std::string> error)> done = {});
    // A change by the program's own parts: applied, saved, told to every view.
    void updateSettings(const Json& changes);
    // The body of "listApps".
    Json apps() const;

    struct Token {};
    LiveCommands(Token, std::weak_ptr<Bridge> bridge, Services services);

private:
    void finishStart(std::exception_ptr error, StartOrigin origin,
                     const std::function<void(std::optional<std::string>)>& done);

    std::weak_ptr<Bridge> bridge_;
    Services services_;
};

} // namespace murmelo
