/*
 * Thins pointer moves into whole-pixel reports and writes the script that delivers them.
 */
#include "Platform/Web/HoverThrottle.h"

#include <algorithm>
#include <cmath>

namespace platform::web {

std::optional<HoverThrottle::Point> HoverThrottle::moved(double x, double y, bool windowFocused) {
    if (windowFocused || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // Measured from the last report, not the last event, so slow moves add up: after 10.0, 10.6 is
    // dropped and 11.0 is reported.
    if (last_ && std::fabs(x - last_->first) < 1 && std::fabs(y - last_->second) < 1) return std::nullopt;
    last_ = {x, y};
    // The clamp keeps the cast within the range of int.
    auto whole = [](double v) { return static_cast<int>(std::trunc(std::clamp(v, -1e9, 1e9))); };
    return Point{whole(x), whole(y)};
}

bool HoverThrottle::left(bool windowFocused) {
    last_.reset();
    return !windowFocused;
}

std::string HoverThrottle::script(std::optional<Point> point) {
    const std::string args = point ? std::to_string(point->first) + ", " + std::to_string(point->second) : "null";
    return "window.__mrmHover && window.__mrmHover(" + args + ")";
}

} // namespace platform::web
