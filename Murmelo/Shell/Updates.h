#pragma once
// Updates: a controller exists only when the bundle's Info.json names both the update feed
// ("MRMUpdateFeedURL") and its signing key ("MRMUpdatePublicKey") and an updater is built in; no
// updater that downloads code is part of this program, so a build is off unless one is given. A
// waiting update becomes a status-menu item and a page event instead of a window.
// Thread contract: main thread.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmelo::shell {

class UpdateController {
public:
    virtual ~UpdateController() = default;
    // The user asked to check now.
    virtual void checkForUpdates() = 0;
};

class Updates {
public:
    static constexpr const char* feedKey = "MRMUpdateFeedURL";
    static constexpr const char* signingKey = "MRMUpdatePublicKey";
    using Factory = std::function<std::unique_ptr<UpdateController>(Updates&)>;

    // `info`: the bundle's information dictionary. `makeController`: the updater; none in this build.
    explicit Updates(const nlohmann::json& info, const Factory& makeController = {},
                     std::function<void(const std::string&)> log = {});

    UpdateController* controller() const { return controller_.get(); }
    const std::optional<std::string>& available() const { return available_; }
    std::function<void(const std::optional<std::string>& version)> onAvailable;

    // The updater's questions and news.
    static bool supportsGentleReminders() { return true; }
    static bool shouldShowScheduledUpdate(bool immediateFocus) { return immediateFocus; }
    void willShowUpdate(bool handledByUpdater, const std::string& version, const std::function<void()>& activate);
    void userAttended();
    void sessionWillFinish();

private:
    void setAvailable(std::optional<std::string> version);

    std::unique_ptr<UpdateController> controller_;
    std::optional<std::string> available_;
};

} // namespace murmelo::shell
