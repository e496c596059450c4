#pragma once
// The vocabulary of the transcript library: one record (`LibraryMeta`) with its status, the origin
// of its title and the references to the listened application, the source file and the record's
// Markdown note; one search result (`SearchHit`); record ids. Plain values, no state.
#include "MurmeloCore/Shared/AppRef.h"
#include "MurmeloCore/Library/JSONValue.h"
#include "MurmeloCore/Library/LocalTime.h"
#include "MurmeloCore/Shared/RawValue.h"
#include "MurmeloCore/Shared/StoredRow.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelo {

enum class LibraryStatus { live, done, interrupted, queued, transcribing, partial, failed, noSpeech };

template <>
struct RawValues<LibraryStatus> {
    static constexpr std::array<std::pair<LibraryStatus, std::string_view>, 8> table{{
        {LibraryStatus::live, "live"},
        {LibraryStatus::done, "done"},
        {LibraryStatus::interrupted, "interrupted"},
        {LibraryStatus::queued, "queued"},
        {LibraryStatus::transcribing, "transcribing"},
        {LibraryStatus::partial, "partial"},
        {LibraryStatus::failed, "failed"},
        {LibraryStatus::noSpeech, "no-speech"},
    }};
};

enum class TitleSource { autoTitle, user, calendar, notes };

template <>
struct RawValues<TitleSource> {
    static constexpr std::array<std::pair<TitleSource, std::string_view>, 4> table{{
        {TitleSource::autoTitle, "auto"},
        {TitleSource::user, "user"},
        {TitleSource::calendar, "calendar"},
        {TitleSource::notes, "notes"},
    }};
};

// Only an automatic title may be replaced by another automatic one.
constexpr bool mayBeReplaced(TitleSource source) { return source == TitleSource::autoTitle; }

struct FileRef {
    std::string name; // with its extension
    std::string ext;  // upper case, at most four characters
    std::int64_t bytes = 0;
    double durationSec = 0;
    bool video = false;
    std::string fingerprint;

    bool operator==(const FileRef&) const = default;
};

struct NoteRef {
    enum class Place { app, folder };

    Place place = Place::app;
    std::string name;   // file name inside the place's folder
    std::string sha256; // of the bytes as written, lower-case hex
    Date writtenAt{};

    bool operator==(const NoteRef&) const = default;
};

template <>
struct RawValues<NoteRef::Place> {
    static constexpr std::array<std::pair<NoteRef::Place, std::string_view>, 2> table{{
        {NoteRef::Place::app, "app"},
        {NoteRef::Place::folder, "folder"},
    }};
};

struct SearchHit {
    std::string id;
    std::string snippet;
    std::vector<std::vector<std::int64_t>> ranges; // [start, end) pairs of UTF-16 offsets into the snippet
    double start = 0;

    bool operator==(const SearchHit&) const = default;
};

struct LibraryMeta {
    enum class Kind { live, file };

    // The newest record format this system writes.
    static constexpr std::int64_t version = 1;

    std::int64_t v = version;
    std::string id;
    Kind kind = Kind::live;
    std::string title;
    TitleSource titleSource = TitleSource::autoTitle;
    std::optional<AppRef> app;
    std::optional<FileRef> file;
    std::optional<std::string> engine;
    std::vector<std::string> languages;
    std::optional<bool> mic;
    Date startedAt{};
    std::optional<Date> endedAt;
    double durationSec = 0;
    LibraryStatus status = LibraryStatus::live;
    std::optional<double> progressSec;
    bool both = false;
    std::int64_t rowCount = 0;
    std::optional<NoteRef> note;
    std::optional<NoteRef> awayNote;
    // Call notes. A JSON null here means none: the constructor and the coding turn it into absent,
    // so that a record reads back as it was held.
    std::optional<JSONValue> notes;
    std::optional<std::map<std::string, std::string>> speakerNames;

    LibraryMeta() = default;
    LibraryMeta(std::string id, Kind kind, std::string title, TitleSource titleSource, std::optional<AppRef> app,
                std::optional<FileRef> file, std::optional<std::string> engine, std::vector<std::string> languages,
                std::optional<bool> mic, Date startedAt, std::optional<Date> endedAt, double durationSec,
                LibraryStatus status, std::optional<double> progressSec, bool both, std::int64_t rowCount,
                std::optional<NoteRef> note, std::optional<NoteRef> awayNote, std::optional<JSONValue> notes,
                std::optional<std::map<std::string, std::string>> speakerNames);

    // A record of a newer format is read but never rewritten.
    bool isRewritable() const { return v <= version; }

    // "yyyyMMdd-HHmmss-xxxx": the start in the zone and the random number in lower-case hex.
    static std::string makeID(Date startedAt, const TimeZone& timeZone, std::uint16_t random);
    // The first id that isTaken refuses: 64 random candidates per second, then the next second.
    static std::string makeID(Date startedAt, const TimeZone& timeZone,
                              const std::function<bool(const std::string&)>& isTaken,
                              const std::function<std::uint16_t()>& random = secureRandom);
    // The form of a record id: 8 digits, "-", 6 digits, "-", 4 lower-case hex digits.
    static bool isValidID(std::string_view id);

    // 16 bits from the system's secure random source.
    static std::uint16_t secureRandom();

    bool operator==(const LibraryMeta&) const = default;
};

template <>
struct RawValues<LibraryMeta::Kind> {
    static constexpr std::array<std::pair<LibraryMeta::Kind, std::string_view>, 2> table{{
        {LibraryMeta::Kind::live, "live"},
        {LibraryMeta::Kind::file, "file"},
    }};
};

} // namespace murmelo
