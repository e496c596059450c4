#pragma once
// How the page and the desktop search see a record: the page's entry object, the short line of a
// search item (kind or application, date, duration), and the duration words.
#include "MurmeloCore/Library/LibraryMeta.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct LibraryEntry {
    // "id", "kind", "title", "appId", "appName", "startedAt" (ms, rounded half away from zero),
    // "durationSec", "status", "both"; for a record with a file also "fileName", "fileType" and,
    // when progress and a file duration above 0 are known, "progress" clamped to 0…1.
    static nlohmann::json entry(const LibraryMeta& meta);
    // A stored row as the page reads it: always final, never with its speaker.
    static nlohmann::json rowJSON(const StoredRow& row);

    // "" / "42 s" / "3 min" / "1 h" / "1 h 5 min" (Russian: "с", "мин", "ч").
    static std::string durationLine(double seconds, bool russian);
    // The date through the locale's pattern for the skeleton ("d MMM yyyy"), in ru_RU or en_GB.
    static std::string formatted(Date date, std::string_view skeleton, bool russian, const TimeZone& timeZone);
    // "Audio file · 5 Mar 2024 · 3 min"; the parts that are empty left out.
    static std::string recordLine(const LibraryMeta& meta, bool russian, const TimeZone& timeZone);
    // The meta with the duration the rows reach (the latest start or end), 0 without rows.
    static LibraryMeta withDuration(LibraryMeta meta, const std::vector<StoredRow>& rows);
};

} // namespace murmelo
