/*
 * Remembers between calls that a session went live, since the change to idle alone cannot tell.
 */
#include "MurmeloCore/Shared/SessionCues.h"

namespace murmelo {

std::optional<SessionCues::Cue> SessionCues::cue(std::string_view from, std::string_view to) {
    if (to == "live") {
        if (from == "live") return std::nullopt;
        wentLive_ = true;
        return Cue::start;
    }
    if (to == "idle") {
        bool ran = from == "stopping" && wentLive_;
        // Cleared on any change to idle, so a later failed start cannot inherit it.
        wentLive_ = false;
        if (ran) return Cue::stop;
    }
    return std::nullopt;
}

} // namespace murmelo
