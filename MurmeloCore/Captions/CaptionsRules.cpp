#include "MurmeloCore/Captions/CaptionsRules.h"

namespace murmelo {

CaptionsRules::Action CaptionsRules::action(bool shown, bool active, bool enabled) {
    if (active && enabled) return Action::show;
    if (!shown) return Action::none;
    // Switched off: at once. The session ended with captions on: let the last words stay a moment.
    return enabled ? Action::holdThenHide : Action::hide;
}

} // namespace murmelo
