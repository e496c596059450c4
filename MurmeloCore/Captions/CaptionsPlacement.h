#pragma once
// Where the captions bar goes and how large it is, decided from a screen's visible frame alone: the
// type size, the bar's size and frame, the stored position (the bar's centre normalised to the
// visible frame, kept per screen under a screen key) and the log line of a move.
// Screen points, origin at the bottom left, y upwards.
#include "MurmeloCore/Shared/ScreenRect.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct CaptionsPlacement {
    static constexpr double minFont = 22;
    static constexpr double maxFont = 38;
    static constexpr double fontShare = 0.03;   // type size per point of visible height
    static constexpr double minWidth = 640;     // kept on small screens while the screen allows it
    static constexpr double widthShare = 0.72;  // of the visible width
    static constexpr double sideMargin = 32;    // kept free on each side
    static constexpr double bottomShare = 0.07; // gap under the bar, per point of visible height
    static constexpr double heightEm = 4.64;    // bar height in type sizes
    static constexpr double heightExtra = 16;

    // User-defaults keys of the stored position.
    static constexpr std::string_view centerKey = "captionsCenter"; // [x, y], each 0...1
    static constexpr std::string_view screenKeyKey = "captionsScreen";

    // 3% of the visible height within 22...38, rounded.
    static double fontSize(const ScreenRect& visible);
    static ScreenSize size(const ScreenRect& visible);
    // Without a centre the bar sits centred, bottomShare of the height above the visible bottom.
    // Always inside the visible frame; when larger, its left and lower edges win.
    static ScreenRect frame(const ScreenRect& visible, std::optional<ScreenPoint> center);
    // Moved inside the visible frame, size and fractions kept.
    static ScreenRect clamp(const ScreenRect& frame, const ScreenRect& visible);
    // The frame's centre as a share of the visible frame, each within 0...1.
    static ScreenPoint center(const ScreenRect& frame, const ScreenRect& visible);
    // The screen's name, a blank, then its full frame's size as "2560x1440".
    static std::string screenKey(std::string_view name, ScreenSize size);
    static std::string movedLogLine(ScreenSize size, bool primary);
    // The stored centre read back: only an array of two finite numbers counts, each clamped to 0...1.
    static std::optional<ScreenPoint> storedCenter(const std::optional<nlohmann::json>& raw);
};

} // namespace murmelo
