/*
 * Keeps the name and end time of a session as it moves through started, live and idle, and renders
 * both for the page.
 */
#include "MurmeloCore/Shared/LastSession.h"

#include "MurmeloCore/Shared/DateSeconds.h"

#include <nlohmann/json.hpp>

namespace murmelo {

void LastSession::started() {
    appName.reset();
    endedAt.reset();
}

void LastSession::live(std::string name) {
    appName = std::move(name);
    endedAt.reset();
}

void LastSession::idle(Date at, bool wasLive) {
    // started() cleared the name, so a start that never went live gets no end.
    if (wasLive && appName) endedAt = at;
}

nlohmann::json LastSession::json() const {
    nlohmann::json form = {{"lastAppName", nullptr}, {"lastEndedAt", nullptr}};
    if (appName) form["lastAppName"] = *appName;
    if (endedAt) {
        form["lastEndedAt"] = secondsSince1970(*endedAt) * 1000.0;
    }
    return form;
}

} // namespace murmelo
