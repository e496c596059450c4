#pragma once
// Which application was transcribed last and when that session ended, for the page while no session
// runs. Kept in memory only.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace murmelo {

struct LastSession {
    using Date = std::chrono::system_clock::time_point;

    std::optional<std::string> appName;
    std::optional<Date> endedAt;

    // A start begins: forget the last session.
    void started();
    // The session went live with this application.
    void live(std::string appName);
    // The session became idle; only a session that was live (or stopping) and has a name gets an end.
    void idle(Date at, bool wasLive);

    // {"lastAppName": name or null, "lastEndedAt": milliseconds since 1970 (unrounded) or null}.
    nlohmann::json json() const;

    bool operator==(const LastSession&) const = default;
};

} // namespace murmelo
