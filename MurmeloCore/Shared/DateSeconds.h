#pragma once
// Dates as seconds since 1970-01-01 00:00 UTC in a double, as stored and sent to the page. Whole
// seconds and the fraction are converted apart, so that a quarter second stays exactly 0.25.
#include <chrono>
#include <cmath>
#include <optional>

namespace murmelo {

inline double secondsSince1970(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    auto whole = floor<seconds>(date);
    return static_cast<double>(whole.time_since_epoch().count()) + duration<double>(date - whole).count();
}

// Absent for values that are not finite or lie beyond what the clock holds (about ±292 years).
inline std::optional<std::chrono::system_clock::time_point> dateFromSecondsSince1970(double seconds) {
    using namespace std::chrono;
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e9) return std::nullopt;
    double whole = std::floor(seconds);
    auto fraction = duration_cast<system_clock::duration>(duration<double>(seconds - whole));
    return system_clock::time_point(duration_cast<system_clock::duration>(std::chrono::seconds(static_cast<long long>(whole))) +
                                    fraction);
}

} // namespace murmelo
