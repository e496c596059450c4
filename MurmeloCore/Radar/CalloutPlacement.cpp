#include "MurmeloCore/Radar/CalloutPlacement.h"

#include <algorithm>
#include <cmath>

namespace murmelo {

CalloutPlacement CalloutPlacement::place(const std::optional<ScreenRect>& icon,
                                         const std::optional<ScreenRect>& iconScreen, const ScreenRect& mainScreen) {
    if (!icon || !iconScreen) return {mainScreen.maxX() - width - margin, mainScreen.maxY() - gap, std::nullopt};
    const double mid = icon->midX();
    const double lo = iconScreen->minX() + margin;
    const double hi = iconScreen->maxX() - width - margin;
    const double want = mid - width + nubFromRight;
    // On a screen too narrow for both margins hi falls below lo and the left margin wins.
    const double x = std::round(std::min(std::max(lo, hi), std::max(lo, want)));
    const double nub = std::round(std::clamp(mid - x, 18.0, width - 18.0));
    return {x, iconScreen->maxY() - gap, nub};
}

} // namespace murmelo
