#pragma once
// Turns the live session's state changes into the start and stop sound cues and the counted uses, so
// that a failed start, a repeated report or the stop of a session that never went live is silent.
// Owned and changed by one owner; no lock.
#include "MurmeloCore/Shared/RawValue.h"

#include <optional>
#include <string_view>

namespace murmelo {

class SessionCues {
public:
    enum class Cue { start, stop };

    // States are the session's wire strings: "idle", "starting", "live", "stopping".
    std::optional<Cue> cue(std::string_view from, std::string_view to);
    // One use per session that really started: "starting" to "live".
    static bool countsUse(std::string_view from, std::string_view to) { return from == "starting" && to == "live"; }

private:
    bool wentLive_ = false;
};

template <>
struct RawValues<SessionCues::Cue> {
    static constexpr std::array<std::pair<SessionCues::Cue, std::string_view>, 2> table{{
        {SessionCues::Cue::start, "start"},
        {SessionCues::Cue::stop, "stop"},
    }};
};

} // namespace murmelo
