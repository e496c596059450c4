/*
 * Converts between system-clock time points, ISO 8601 text and seconds counted from 2001. Parsing
 * reads fixed positions up to the seconds, then moves a cursor over the optional fraction and the
 * required zone, and rejects text with anything left over.
 */
#include "Platform/Foundation/Dates.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace platform::foundation {

using namespace std::chrono;

std::string iso8601(SystemTime time) {
    auto ms = time_point_cast<milliseconds>(time);
    // floor rounds down before 1970 too, which keeps the milliseconds in 0..999: -1 ms gives
    // second -1 and 999 ms, where truncation would give second 0 and -1 ms.
    auto secs = floor<seconds>(ms);
    int millis = static_cast<int>((ms - secs).count());
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

namespace {

// Reads exactly n digits at pos. The length check covers a cursor near the end of the text, and
// out is written only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

std::optional<SystemTime> parseIso8601(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The length test stands before the first direct index, so short text is rejected without
    // reading past its end.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    // Second 60 is accepted for leap seconds and rolls over in the sum below: 23:59:60 becomes
    // 00:00:00 of the next day. The upper limit of the day is left to ymd.ok(), which knows the
    // month lengths.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    size_t pos = 19;
    nanoseconds frac{0};
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        size_t start = pos;
        long long value = 0, scale = 1'000'000'000;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            // scale loses a factor of ten per digit, so ".25" gives 2 * 100,000,000 + 5 *
            // 10,000,000 = 250,000,000 ns. Digits after the ninth are skipped without effect.
            if (scale > 1) {
                scale /= 10;
                value += (s[pos] - '0') * scale;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        frac = nanoseconds{value};
    }
    seconds offset{0};
    if (pos == s.size()) return std::nullopt; // a zone is required
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int sign = s[pos] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
        size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        if (!digits(s, mpos, 2, om)) return std::nullopt;
        pos = mpos + 2;
        offset = seconds{sign * (oh * 3600 + om * 60)};
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // The text gives local time, so the offset is subtracted to reach UTC: 14:00+02:00 becomes
    // 12:00.
    auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - offset;
    return time_point_cast<system_clock::duration>(tp + frac);
}

double absoluteTime(SystemTime time) {
    return duration<double>(time.time_since_epoch()).count() - kAbsoluteTimeOffset;
}

double absoluteTimeNow() { return absoluteTime(system_clock::now()); }

SystemTime systemTime(double absoluteSeconds) {
    return SystemTime{} + duration_cast<system_clock::duration>(duration<double>(absoluteSeconds + kAbsoluteTimeOffset));
}

} // namespace platform::foundation
