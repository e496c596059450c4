#pragma once
// ISO 8601 UTC dates with fractional seconds, and the absolute clock (seconds since 2001-01-01 UTC).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-12T14:00:20.123Z" (milliseconds).
std::string iso8601(SystemTime time);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM|±HHMM)"; absent when the text is not such a date.
std::optional<SystemTime> parseIso8601(std::string_view text);

// Seconds between 1970-01-01 and 2001-01-01 UTC.
inline constexpr double kAbsoluteTimeOffset = 978307200.0;
// Absolute-clock reading: seconds since 2001-01-01 UTC.
double absoluteTimeNow();
double absoluteTime(SystemTime time);
SystemTime systemTime(double absoluteSeconds);

} // namespace platform::foundation
