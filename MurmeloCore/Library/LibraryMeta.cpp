/*
 * Builds records and makes, checks and randomises their ids. An id joins the local start time to a
 * 16-bit random number; the longer makeID repeats the shorter one until the caller's isTaken
 * accepts a candidate. isValidID checks the same form without consulting a calendar.
 */
#include "MurmeloCore/Library/LibraryMeta.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace murmelo {

// The format number v is no parameter, so a record built here carries the current version.
LibraryMeta::LibraryMeta(std::string id, Kind kind, std::string title, TitleSource titleSource,
                         std::optional<AppRef> app, std::optional<FileRef> file, std::optional<std::string> engine,
                         std::vector<std::string> languages, std::optional<bool> mic, Date startedAt,
                         std::optional<Date> endedAt, double durationSec, LibraryStatus status,
                         std::optional<double> progressSec, bool both, std::int64_t rowCount,
                         std::optional<NoteRef> note, std::optional<NoteRef> awayNote,
                         std::optional<JSONValue> notes,
                         std::optional<std::map<std::string, std::string>> speakerNames)
    : id(std::move(id)), kind(kind), title(std::move(title)), titleSource(titleSource), app(std::move(app)),
      file(std::move(file)), engine(std::move(engine)), languages(std::move(languages)), mic(mic),
      startedAt(startedAt), endedAt(endedAt), durationSec(durationSec), status(status), progressSec(progressSec),
      both(both), rowCount(rowCount), note(std::move(note)), awayNote(std::move(awayNote)),
      notes(notes && notes->isNull() ? std::nullopt : std::move(notes)), speakerNames(std::move(speakerNames)) {}

std::string LibraryMeta::makeID(Date startedAt, const TimeZone& timeZone, std::uint16_t random) {
    const TimeZone::Fields f = timeZone.fields(startedAt);
    char buf[64];
    // 07:30:07 on 1 May 2024 with 0x0a3f gives "20240501-073007-0a3f". The zero padding keeps the
    // fixed positions that isValidID relies on.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d-%04x", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, static_cast<unsigned>(random));
    return buf;
}

std::string LibraryMeta::makeID(Date startedAt, const TimeZone& timeZone,
                                const std::function<bool(const std::string&)>& isTaken,
                                const std::function<std::uint16_t()>& random) {
    // Moving to the next second changes only the id, not the record's start. The loop ends only
    // when isTaken returns false.
    for (Date t = startedAt;; t += std::chrono::seconds(1)) {
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::string candidate = makeID(t, timeZone, random());
            if (!isTaken(candidate)) return candidate;
        }
    }
}

bool LibraryMeta::isValidID(std::string_view id) {
    // The length is tested first, so the indexing below stays in range.
    if (id.size() != 20 || id[8] != '-' || id[15] != '-') return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < 20; ++i) {
        if (i == 8 || i == 15) continue;
        const char c = id[i];
        // Positions before 15 are decimal digits, later ones lower-case hex. Only the form counts:
        // "99999999-999999-ffff" passes.
        if (i < 15 ? !digit(c) : !(digit(c) || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::uint16_t LibraryMeta::secureRandom() {
    // One device per thread, so that threads don't share its state.
    thread_local std::random_device device;
    return static_cast<std::uint16_t>(device() & 0xFFFFu);
}

} // namespace murmelo
