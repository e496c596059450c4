/*
 * Turns a library record into what is shown of it: a JSON object for the record, one for each
 * stored row, and a localised one-line summary. recordLine builds that summary from the kind of
 * file or the application, the date text from formatted and the words from durationLine. Both
 * helpers answer an empty string for a value they can't express, and recordLine leaves such parts
 * out. withDuration stands apart and derives a record's duration from its rows. Nothing is kept
 * between calls.
 */
#include "MurmeloCore/Library/LibraryEntry.h"

#include "MurmeloCore/Library/AutoTitle.h"

#include <nlohmann/json.hpp>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace murmelo {

nlohmann::json LibraryEntry::entry(const LibraryMeta& meta) {
    const double ms = std::chrono::duration<double, std::milli>(meta.startedAt.time_since_epoch()).count();
    // Without an application both application keys are still there, as null; the file keys are
    // left out altogether when there is no file.
    nlohmann::json e = {
        {"id", meta.id},
        {"kind", rawValue(meta.kind)},
        {"title", meta.title},
        {"appId", meta.app ? nlohmann::json(meta.app->id) : nlohmann::json(nullptr)},
        {"appName", meta.app ? nlohmann::json(AutoTitle::displayName(meta.app->id, meta.app->name)) : nlohmann::json(nullptr)},
        {"startedAt", std::round(ms)},
        {"durationSec", meta.durationSec},
        {"status", rawValue(meta.status)},
        {"both", meta.both},
    };
    if (meta.file) {
        e["fileName"] = meta.file->name;
        e["fileType"] = meta.file->ext;
        // The duration test guards the division. Progress past the end stays at 1: 90 s into a 60
        // s file gives 1.0.
        if (meta.progressSec && meta.file->durationSec > 0)
            e["progress"] = std::clamp(*meta.progressSec / meta.file->durationSec, 0.0, 1.0);
    }
    return e;
}

nlohmann::json LibraryEntry::rowJSON(const StoredRow& row) {
    nlohmann::json r = {{"id", row.id},   {"source", row.source}, {"start", row.start},
                        {"end", row.end}, {"text", row.text},     {"final", true}};
    if (row.lang) r["lang"] = *row.lang;
    return r;
}

std::string LibraryEntry::durationLine(double s, bool russian) {
    if (!std::isfinite(s) || s <= 0) return "";
    const char* sec = russian ? " с" : " s";
    const char* min = russian ? " мин" : " min";
    const char* hour = russian ? " ч" : " h";
    // The limit is 59.5 because that value would already round to "60 s"; it falls through and
    // becomes "1 min".
    if (s < 59.5) return std::to_string(static_cast<long long>(std::round(s))) + sec;
    const double minutes = std::round(s / 60);
    // A damaged record may hold a duration no integer counts; it gets no line.
    if (!(minutes < 9.2e18)) return "";
    const long long m = std::max(1LL, static_cast<long long>(minutes));
    if (m <= 59) return std::to_string(m) + min;
    // Hours are split off after rounding to minutes, so 3570 s is 60 minutes and reads "1 h", and
    // 3900 s is 65 minutes and reads "1 h 5 min".
    const long long h = m / 60;
    const long long r = m % 60;
    if (r == 0) return std::to_string(h) + hour;
    return std::to_string(h) + hour + " " + std::to_string(r) + min;
}

std::string LibraryEntry::formatted(Date date, std::string_view skeleton, bool russian, const TimeZone& timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(russian ? "ru_RU" : "en_GB");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return "";
    // The skeleton only names the wanted fields; the locale decides their order and punctuation.
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
    if (U_FAILURE(status)) return "";
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return "";
    // The format takes ownership of the new zone, so it must not be deleted here.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone.identifier())));
    const double ms = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(ms, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string LibraryEntry::recordLine(const LibraryMeta& meta, bool russian, const TimeZone& timeZone) {
    std::vector<std::string> parts;
    // A file wins over an application when a record has both. A record with neither begins with
    // its date.
    if (meta.file)
        parts.push_back(meta.file->video ? (russian ? "Видеофайл" : "Video file") : (russian ? "Аудиофайл" : "Audio file"));
    else if (meta.app)
        parts.push_back(AutoTitle::displayName(meta.app->id, meta.app->name));
    parts.push_back(formatted(meta.startedAt, meta.file ? "d MMM yyyy" : "EEE d MMM yyyy HH:mm", russian, timeZone));
    parts.push_back(durationLine(meta.durationSec, russian));
    std::string line;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!line.empty()) line += " \u00B7 ";
        line += part;
    }
    return line;
}

LibraryMeta LibraryEntry::withDuration(LibraryMeta meta, const std::vector<StoredRow>& rows) {
    double longest = 0;
    // Rows may come in any order, and one may end before it starts: rows 0–4 and 10–8 give 10.
    for (const auto& row : rows) longest = std::max({longest, row.start, row.end});
    meta.durationSec = longest;
    return meta;
}

} // namespace murmelo
