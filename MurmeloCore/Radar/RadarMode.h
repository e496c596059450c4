#pragma once
// How the radar observes other applications, or that it is off (then the feature is not installed).
#include "MurmeloCore/Shared/RawValue.h"

#include <optional>
#include <string_view>

namespace murmelo {

enum class RadarMode {
    listeners, // change listeners on the process list and every watched process, with a 30 s sweep
    polling,   // the process list read again every second
    off,
};

template <>
struct RawValues<RadarMode> {
    static constexpr std::array<std::pair<RadarMode, std::string_view>, 3> table{{
        {RadarMode::listeners, "listeners"},
        {RadarMode::polling, "polling"},
        {RadarMode::off, "off"},
    }};
};

// The override, lower-cased, when it then names a mode exactly; otherwise the build's mode.
// Surrounding spaces are not trimmed: " off" keeps the build's mode.
RadarMode resolveRadarMode(RadarMode build, std::optional<std::string_view> override);

} // namespace murmelo
