#pragma once
// The pointer report to the page's `__mrmHover` while the view's window is not focused (the pinned
// panel and the satellites often are not): whole-number positions from the view's top-left corner,
// made only after a move of 1 pixel or more along an axis since the last report; null when the pointer
// leaves. In a focused window nothing is reported and the last position is kept.
// Pure; one per view, main thread.
#include <optional>
#include <string>
#include <utility>

namespace platform::web {

class HoverThrottle {
public:
    using Point = std::pair<int, int>;

    // The position to report (cut toward zero), or nothing.
    std::optional<Point> moved(double x, double y, bool windowFocused);
    // Whether the page is to be told that the pointer left.
    bool left(bool windowFocused);

    // "window.__mrmHover && window.__mrmHover(X, Y)", or with null for nothing.
    static std::string script(std::optional<Point> point);

private:
    std::optional<std::pair<double, double>> last_;
};

} // namespace platform::web
