/*
 * Turns the segments of one audio window, timed from the window's start, into finished rows timed
 * from the start of the file. A running cursor keeps the rows in order and free of overlap, and
 * blank segments leave no row.
 */
#include "MurmeloCore/Files/FileRows.h"

#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace murmelo {

std::vector<Row> FileRows::rows(const std::vector<WindowSegment>& segments, const AudioWindow& window, int64_t index) {
    std::vector<Row> out;
    if (segments.empty()) return out;
    const double windowStart = static_cast<double>(window.offset) / FileAudio::sampleRate;
    const double windowLen = static_cast<double>(window.end()) / FileAudio::sampleRate - windowStart;
    auto clamped = [&](double t) {
        // NaN, infinite and negative times fall back to the window's start.
        if (!std::isfinite(t) || !(t > 0)) return windowStart;
        return windowStart + std::min(windowLen, t);
    };
    double cursor = windowStart;
    for (const WindowSegment& segment : segments) {
        std::string text = platform::foundation::trimmed(segment.text);
        if (text.empty()) continue;
        // If the previous row ended at 12 s, a segment starting at 11.5 s starts at 12.
        const double start = std::max(cursor, clamped(segment.start));
        const double end = std::max(start, clamped(segment.end));
        cursor = end;
        Row row;
        // Numbered by rows kept, so skipped segments leave no gaps: window 3 gives "f3-0", "f3-1".
        row.id = "f" + std::to_string(index) + "-" + std::to_string(out.size());
        row.source = Source::app;
        row.start = start;
        row.end = end;
        row.text = std::move(text);
        row.final = true;
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace murmelo
