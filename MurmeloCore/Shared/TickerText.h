#pragma once
// The end of the text being transcribed, fitted into the menu-bar ticker's fixed width: the whole
// text when it fits, else an ellipsis and the longest ending that fits, cut at a word start when one
// fits and between characters otherwise.
#include <functional>
#include <string>
#include <string_view>

namespace murmelo {

struct TickerText {
    static constexpr std::string_view ellipsis = "\u2026";

    // `measure` gives a text's rendered width in points; a candidate fits when its width is at most
    // maxWidth.
    static std::string tail(std::string_view text, double maxWidth, const std::function<double(const std::string&)>& measure);
};

} // namespace murmelo
