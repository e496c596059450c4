#pragma once
// The one conversion between GDK's global coordinates (origin at the top left, y downwards) and the
// screen points of the placement rules (origin at the lower left of the primary monitor, y upwards).
// `base` is the primary monitor's lower edge in GDK's coordinates; x is shared by both.
#include "MurmeloCore/Shared/ScreenRect.h"

namespace murmelo {

struct ScreenFlip {
    double base = 0;

    ScreenRect toScreen(double x, double y, double width, double height) const {
        return {x, base - y - height, width, height};
    }
    ScreenPoint toScreen(double x, double y) const { return {x, base - y}; }
    // The rectangle's top-left corner in GDK's coordinates.
    ScreenPoint toGdk(const ScreenRect& rect) const { return {rect.x, base - rect.y - rect.height}; }
};

} // namespace murmelo
