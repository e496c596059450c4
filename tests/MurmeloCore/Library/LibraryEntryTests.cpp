// The page's entry of a record, the duration words and the line of a search item.
#include "MurmeloCore/Library/LibraryEntry.h"
#include "TestDates.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace murmelo;
using murmelo::test::at;
using murmelo::test::zone;

namespace {

// The length goes into the FileRef, while the record's own durationSec stays at its default.
// Progress is measured against the first and recordLine prints the second, so a test that needs a
// length in the line sets durationSec itself.
LibraryMeta fileRecord(std::optional<double> progress, double fileDuration) {
    LibraryMeta m;
    m.id = "20240501-073000-00ab";
    m.kind = LibraryMeta::Kind::file;
    m.title = "interview";
    m.file = FileRef{"interview.mp3", "MP3", 1000, fileDuration, false, "f"};
    m.progressSec = progress;
    m.status = LibraryStatus::transcribing;
    return m;
}

} // namespace

TEST(LibraryEntry, LiveRecordWithoutApplication) {
    LibraryMeta m;
    m.id = "20240501-073000-00ab";
    m.title = "Transcript";
    // 1,234,500 µs is 1234.5 ms, and the entry gives 1235.0: the start is written in milliseconds,
    // rounded to a whole one.
    m.startedAt = Date(std::chrono::microseconds(1'234'500));
    m.durationSec = 12.5;
    m.status = LibraryStatus::noSpeech;
    const auto e = LibraryEntry::entry(m);
    // The comparison covers the whole object, so an extra key fails as well. A missing application
    // is written as explicit nulls, while a live record has no file or progress keys at all.
    EXPECT_EQ(e, nlohmann::json::parse(R"({"id": "20240501-073000-00ab", "kind": "live", "title": "Transcript",
        "appId": null, "appName": null, "startedAt": 1235.0, "durationSec": 12.5, "status": "no-speech", "both": false})"));
}

TEST(LibraryEntry, ApplicationNamesAndFileProgress) {
    LibraryMeta m;
    m.app = AppRef{"us.zoom.xos", "zoom.us"};
    m.both = true;
    auto e = LibraryEntry::entry(m);
    EXPECT_EQ(e["appId"], "us.zoom.xos");
    EXPECT_EQ(e["appName"], "Zoom");
    EXPECT_EQ(e["both"], true);

    struct Case {
        std::optional<double> progress;
        double duration;
        std::optional<double> expected;
    };
    // Progress is a fraction of the file's length: 30 of 120 s gives 0.25. Values outside the file
    // are clamped, 200 of 120 to 1 and -5 to 0. A zero length or unknown progress leaves the key
    // out.
    for (const Case& c : std::vector<Case>{{30, 120, 0.25}, {30, 0, std::nullopt}, {std::nullopt, 120, std::nullopt},
                                           {200, 120, 1.0}, {-5, 120, 0.0}}) {
        e = LibraryEntry::entry(fileRecord(c.progress, c.duration));
        EXPECT_EQ(e["fileName"], "interview.mp3");
        EXPECT_EQ(e["fileType"], "MP3");
        // The absent case asks contains(), because operator[] on a non-const json would insert a
        // null under the key.
        if (c.expected)
            EXPECT_EQ(e["progress"], *c.expected);
        else
            EXPECT_FALSE(e.contains("progress"));
    }
}

TEST(LibraryEntry, RowsAreFinalWithoutSpeaker) {
    // The speaker "Anna" must not reach the JSON, the blanks around the text stay, and an unset
    // language gives no key.
    StoredRow r{"r1", "mic", 1, 2, " hi ", std::nullopt, "Anna"};
    EXPECT_EQ(LibraryEntry::rowJSON(r),
              nlohmann::json::parse(R"({"id": "r1", "source": "mic", "start": 1.0, "end": 2.0, "text": " hi ", "final": true})"));
    r.lang = "en";
    EXPECT_EQ(LibraryEntry::rowJSON(r)["lang"], "en");
}

TEST(LibraryEntry, DurationLine) {
    // Seconds are rounded before the unit is chosen: 59.4 stays "59 s", but 59.5 becomes 60 and so
    // "1 min". Minutes round too, 89 s down to 1 and 90 s up to 2. A tiny positive length still
    // shows "0 s", whereas zero, negative, non-finite and huge values give an empty line.
    const std::vector<std::tuple<double, std::string, std::string>> cases = {
        {0, "", ""},
        {-3, "", ""},
        {std::nan(""), "", ""},
        {std::numeric_limits<double>::infinity(), "", ""},
        {0.4, "0 s", "0 с"},
        {59.4, "59 s", "59 с"},
        {59.5, "1 min", "1 мин"},
        {89, "1 min", "1 мин"},
        {90, "2 min", "2 мин"},
        {3600, "1 h", "1 ч"},
        {3660, "1 h 1 min", "1 ч 1 мин"},
        {5400, "1 h 30 min", "1 ч 30 мин"},
        {1e300, "", ""},
    };
    for (const auto& [s, en, ru] : cases) {
        EXPECT_EQ(LibraryEntry::durationLine(s, false), en) << s;
        EXPECT_EQ(LibraryEntry::durationLine(s, true), ru) << s;
    }
}

// The dates follow ICU's en_GB and ru_RU patterns for the two skeletons.
TEST(LibraryEntry, RecordLineJoinsTheParts) {
    LibraryMeta live;
    live.app = AppRef{"us.zoom.xos", "zoom.us"};
    live.startedAt = at("2024-05-01T07:30:00Z");
    live.durationSec = 180;
    EXPECT_EQ(LibraryEntry::recordLine(live, false, zone("Europe/Berlin")), "Zoom · Wed, 1 May 2024, 09:30 · 3 min");
    // Without an application and with a zero duration both outer parts vanish together with their
    // separators.
    live.app.reset();
    live.durationSec = 0;
    EXPECT_EQ(LibraryEntry::recordLine(live, false, TimeZone::utc()), "Wed, 1 May 2024, 07:30");

    auto file = fileRecord(std::nullopt, 0);
    file.startedAt = at("2024-05-01T07:30:00Z");
    // The 45 s come from the record, as the file's own length is 0 here. File lines carry neither
    // weekday nor time.
    file.durationSec = 45;
    EXPECT_EQ(LibraryEntry::recordLine(file, false, TimeZone::utc()), "Audio file · 1 May 2024 · 45 s");
    file.file->video = true;
    EXPECT_EQ(LibraryEntry::recordLine(file, true, TimeZone::utc()), "Видеофайл · 1 мая 2024\u202Fг. · 45 с");
}

TEST(LibraryEntry, WithDurationTakesTheLatestRowTime) {
    LibraryMeta m;
    m.durationSec = 99;
    EXPECT_EQ(LibraryEntry::withDuration(m, {}).durationSec, 0);
    // Row "b" starts at 7 and ends at 6.5, so the result 7 shows that starts count as well as
    // ends, and that the last row does not decide.
    std::vector<StoredRow> rows = {{"a", "app", 1, 4, "x", {}, {}}, {"b", "mic", 7, 6.5, "y", {}, {}}, {"c", "app", 2, 3, "z", {}, {}}};
    EXPECT_EQ(LibraryEntry::withDuration(m, rows).durationSec, 7);
}
