#pragma once
// When an answer that stopped early calls for a second request for the rest of the window, where
// that request starts, and how its segments join the first answer without repeating it.
#include "MurmeloCore/Files/WindowSegment.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct FollowUp {
    static constexpr double slackSec = 5.0;
    static constexpr int maxCalls = 2;
    static constexpr double rehearSec = 1.0;

    static bool needed(std::optional<double> truncatedAt, double windowSec);
    static double from(double truncatedAt);
    // `second` has times relative to the follow-up audio's start `from`; `heardUntil` is the first
    // answer's cut point. The result is on the window's time line.
    static std::vector<WindowSegment> join(const std::vector<WindowSegment>& first,
                                           const std::vector<WindowSegment>& second, double from, double heardUntil);
    // The pieces between runs of white space and line breaks.
    static std::vector<std::string> words(std::string_view text);
};

} // namespace murmelo
