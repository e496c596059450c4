#pragma once
// Where the call callout goes: below the tray item, its nub aimed at the item's centre, kept inside
// the screen's edges; at the right end of the main screen when the item's position is unknown.
// Screen points, origin at the bottom left, y upwards.
#include "MurmeloCore/Shared/ScreenRect.h"

#include <optional>

namespace murmelo {

struct CalloutPlacement {
    static constexpr double width = 300;       // the callout's width
    static constexpr double nubFromRight = 70; // the nub's preferred distance from the right edge
    static constexpr double margin = 8;        // least distance from the screen's left and right edges
    static constexpr double gap = 4;           // between the visible area's top and the window's top

    double x = 0;               // the window's left edge
    double top = 0;             // the window's top edge; it hangs down from here
    std::optional<double> nubX; // from the window's left edge; absent without the item's position

    // `icon`: the tray item's frame on screen; `iconScreen`: the visible frame of the screen showing
    // it; `mainScreen`: the main screen's visible frame. Either of the first two absent places the
    // callout on the main screen without a nub.
    static CalloutPlacement place(const std::optional<ScreenRect>& icon, const std::optional<ScreenRect>& iconScreen,
                                  const ScreenRect& mainScreen);

    friend bool operator==(const CalloutPlacement&, const CalloutPlacement&) = default;
};

} // namespace murmelo
