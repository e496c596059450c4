/*
 * Derives the bar's geometry from a visible frame and converts its position to and from shares of
 * that frame. frame takes the bar's size from size, which takes the type size from fontSize,
 * places the bar around a centre and passes the result through clamp. center turns a frame back
 * into the shares that frame accepts, and storedCenter vets shares read from JSON. No state is
 * kept between calls.
 */
#include "MurmeloCore/Captions/CaptionsPlacement.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace murmelo {

namespace {

// A share of the visible frame: 0.5 when not finite, else within 0...1.
double share(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5; }

// A screen dimension as a whole number of points.
std::string whole(double value) {
    // Rounds first, so 1439.6 gives "1440"; the range check then keeps the cast to long long
    // defined.
    const double rounded = std::round(value);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 1e15) return "0";
    return std::to_string(static_cast<long long>(rounded));
}

} // namespace

double CaptionsPlacement::fontSize(const ScreenRect& visible) {
    double h = visible.height * fontShare;
    if (h > maxFont) h = maxFont;
    if (!(h > minFont)) h = minFont; // a NaN height gets the smallest type too
    return std::round(h);
}

ScreenSize CaptionsPlacement::size(const ScreenRect& visible) {
    const double w = visible.width;
    // The side margins win over the minimum width: a visible width of 800 gives 640, but 660 gives
    // 596. The outer max stops widths below 64 from going negative.
    const double width = std::max(std::min(std::max(w * widthShare, minWidth), w - 2 * sideMargin), 0.0);
    return {std::round(width), std::ceil(fontSize(visible) * heightEm + heightExtra)};
}

ScreenRect CaptionsPlacement::frame(const ScreenRect& visible, std::optional<ScreenPoint> center) {
    const ScreenSize s = size(visible);
    const double W = visible.width;
    const double H = visible.height;
    double cx = 0.5;
    // Half the bar's height is added because cy is a centre. At H = 1000 the bar is 156 high, cy
    // is 0.148 and the lower edge lands at 70. The test on H avoids a division by zero.
    double cy = H > 0 ? s.height * 0.5 / H + bottomShare : 0;
    if (center) {
        cx = share(center->x);
        cy = share(center->y);
    }
    const double x = std::round(visible.minX() + cx * W - s.width * 0.5);
    const double y = std::round(H * cy + visible.minY() - s.height * 0.5);
    return clamp({x, y, s.width, s.height}, visible);
}

ScreenRect CaptionsPlacement::clamp(const ScreenRect& frame, const ScreenRect& visible) {
    // max after min: a bar larger than the visible frame keeps its left and lower edges inside.
    ScreenRect r = frame;
    r.x = std::max(visible.minX(), std::min(visible.maxX() - frame.width, frame.x));
    r.y = std::max(visible.minY(), std::min(visible.maxY() - frame.height, frame.y));
    return r;
}

ScreenPoint CaptionsPlacement::center(const ScreenRect& frame, const ScreenRect& visible) {
    // Written as negations so that a NaN extent also ends here, before the divisions.
    if (!(visible.width > 0) || !(visible.height > 0)) return {0.5, 0.5};
    return {share((frame.midX() - visible.minX()) / visible.width),
            share((frame.midY() - visible.minY()) / visible.height)};
}

std::string CaptionsPlacement::screenKey(std::string_view name, ScreenSize size) {
    return std::string(name) + " " + whole(size.width) + "x" + whole(size.height);
}

std::string CaptionsPlacement::movedLogLine(ScreenSize size, bool primary) {
    return "captions: moved (screen " + whole(size.width) + "x" + whole(size.height) + ", " +
           (primary ? "primary" : "not primary") + ")";
}

std::optional<ScreenPoint> CaptionsPlacement::storedCenter(const std::optional<nlohmann::json>& raw) {
    if (!raw || !raw->is_array() || raw->size() != 2) return std::nullopt;
    const auto& x = (*raw)[0];
    const auto& y = (*raw)[1];
    // Types are checked before get, which throws on a value that is not a number.
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    const double cx = x.get<double>();
    const double cy = y.get<double>();
    if (!std::isfinite(cx) || !std::isfinite(cy)) return std::nullopt;
    return ScreenPoint{std::clamp(cx, 0.0, 1.0), std::clamp(cy, 0.0, 1.0)};
}

} // namespace murmelo
