/*
 * Settles in the constructor whether an update controller exists, then tracks the version of a
 * waiting update. The updater reports through willShowUpdate(), userAttended() and
 * sessionWillFinish(), which meet in setAvailable() to store the state and notify the listener.
 */
#include "Murmelo/Shell/Updates.h"

#include "Murmelo/Shared/AppLog.h"

namespace murmelo::shell {

namespace {

bool filled(const nlohmann::json& info, const char* key) {
    auto found = info.find(key);
    return found != info.end() && found->is_string() && !found->get<std::string>().empty();
}

} // namespace

Updates::Updates(const nlohmann::json& info, const Factory& makeController, std::function<void(const std::string&)> log) {
    if (!log) log = [](const std::string& line) { mrmLog(line); };
    bool configured = info.is_object() && filled(info, signingKey) && filled(info, feedKey);
    // The factory receives this object while its constructor is still running: the members are
    // initialised, but onAvailable is not yet set.
    if (configured && makeController) controller_ = makeController(*this);
    if (!controller_) {
        if (!configured)
            log(std::string("updates: off (no ") + signingKey + " in this build)");
        else
            log("updates: off (no updater in this build)");
    }
}

void Updates::willShowUpdate(bool handledByUpdater, const std::string& version, const std::function<void()>& activate) {
    // An update the updater shows itself is only brought forward; available_ keeps its value.
    if (handledByUpdater) {
        if (activate) activate();
        return;
    }
    setAvailable(version);
}

void Updates::userAttended() { setAvailable(std::nullopt); }

void Updates::sessionWillFinish() { setAvailable(std::nullopt); }

void Updates::setAvailable(std::optional<std::string> version) {
    available_ = std::move(version);
    if (onAvailable) onAvailable(available_);
}

} // namespace murmelo::shell
