#pragma once
// The one hint bubble of the process, just below the status item: a short text for a given time
// (infinite: until hidden or replaced), optionally with an action that a click runs before the bubble
// goes; without an action clicks pass through to what lies below. A new hint replaces the one on
// screen. Each show and hide raises a generation, so an older timer cannot hide a newer hint.
// The bubble appears and goes without fading.
// Thread contract: main thread (GTK's) only.
#include "MurmeloCore/Shared/ScreenRect.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace murmelo::shell {

struct StatusHint {
    // Where the status item is, in screen points, with the visible frame of its monitor and the
    // flip's base; none while there is no status item (then show() does nothing).
    struct Anchor {
        ScreenRect item;
        std::optional<ScreenRect> visible;
        double flipBase = 0;
    };
    static void setAnchor(std::function<std::optional<Anchor>()> anchor);

    static void show(const std::string& text, double durationSec, std::function<void()> action = {});
    static void hide();

    // For tests: the bubble's window (none before the first hint) and the generation.
    static GtkWidget* window();
    static unsigned long generation();
};

} // namespace murmelo::shell
