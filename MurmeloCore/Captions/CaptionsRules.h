#pragma once
// When the captions bar shows, hides or lingers, and when the global hot key is held.
#include <string_view>

namespace murmelo {

struct CaptionsRules {
    static constexpr double holdSeconds = 4;     // the bar lingers this long after a session ends
    static constexpr double releaseSeconds = 10; // a hidden bar keeps its window this long

    enum class Action { show, hide, holdThenHide, none };

    // The session's state names: true for "starting" and "live" only.
    static bool active(std::string_view state) { return state == "starting" || state == "live"; }
    // The hot key is registered exactly while the session is active.
    static bool holdsHotkey(std::string_view state) { return active(state); }
    // show also for a bar already shown: showing is idempotent.
    static Action action(bool shown, bool active, bool enabled);
};

} // namespace murmelo
