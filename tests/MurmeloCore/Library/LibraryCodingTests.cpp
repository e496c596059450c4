/*
 * Pins the JSON of the stored library: written text must match byte for byte, and reading follows
 * two different rules. A LibraryMeta needs only its id and start date and takes defaults for other
 * members it cannot read, while a StoredRow throws on a missing or mistyped member. Most records
 * are built from short JSON text through minimalWith and readMeta; the fixture library is decoded
 * and encoded again and compared with its own text. Failed reads arrive as LibraryDecodingError,
 * numbers that cannot be written as LibraryEncodingError.
 */
#include "MurmeloCore/Library/LibraryCoding.h"

#include "TestDates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace murmelo {
namespace {

namespace fs = std::filesystem;
using test::at;

const fs::path kFixture = fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/library";

std::string readFile(const fs::path& path) {
    // Binary mode keeps line ends as they are on disk, which a comparison byte for byte needs.
    std::ifstream in(path, std::ios::binary);
    // This does not stop the test: an unreadable file is reported with its path and then read as
    // empty text.
    EXPECT_TRUE(in) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

LibraryMeta readMeta(const std::string& json) { return LibraryCoding::decoder().decode<LibraryMeta>(json); }

// The two members a record can't do without, kept without braces so that others can be joined on.
const std::string kMinimal = R"("id":"20240501-093007-0a3f","startedAt":"2024-05-01T07:30:07Z")";

// Takes raw JSON members without braces. The comma is added only if there are some, since a
// trailing comma would make the text invalid.
LibraryMeta minimalWith(const std::string& members) {
    return readMeta("{" + kMinimal + (members.empty() ? "" : "," + members) + "}");
}

TEST(LibraryCoding, FixtureLibraryRoundTripsByteForByte) {
    const auto encoder = LibraryCoding::encoder();
    const auto decoder = LibraryCoding::decoder();

    const std::string index = readFile(kFixture / "index.json");
    const auto metas = decoder.decode<std::vector<LibraryMeta>>(index);
    ASSERT_EQ(metas.size(), 2u);
    // Equal bytes mean that key order, escaping, number form and date form all have to agree with
    // the fixture, not just the values.
    EXPECT_EQ(encoder.encode(metas), index);
    EXPECT_EQ(metas[0].v, 2); // a newer format is carried as it was read
    // The index tells which kind of JSON value the notes were read as, so reordering the
    // alternatives of JSONValue breaks this line.
    EXPECT_EQ(metas[1].notes->value.index(), 4u);
    EXPECT_EQ(metas[1].speakerNames->at("S2"), "Борис");
    EXPECT_EQ(metas[1].startedAt, at("2024-03-05T09:07:00.125Z"));

    int rows = 0;
    for (const auto& entry : fs::directory_iterator(kFixture / "sessions")) {
        const std::string meta = readFile(entry.path() / "meta.json");
        EXPECT_EQ(encoder.encode(decoder.decode<LibraryMeta>(meta)), meta) << entry.path();
        std::istringstream lines(readFile(entry.path() / "rows.jsonl"));
        // getline takes off the line end, so each line is compared as one bare JSON value. The
        // counter runs on across the sessions.
        for (std::string line; std::getline(lines, line); ++rows)
            EXPECT_EQ(encoder.encode(decoder.decode<StoredRow>(line)), line);
    }
    // Without this count, empty row files would pass the loop unnoticed.
    EXPECT_EQ(rows, 5);
}

TEST(LibraryCoding, GoldenSingleLines) {
    const auto encoder = LibraryCoding::encoder();
    LibraryMeta meta("20240501-093007-0a3f", LibraryMeta::Kind::file, "a/b Café", TitleSource::user, std::nullopt,
                     FileRef{"x.wav", "WAV", 10, 2.5, false, "fp"}, std::nullopt, {}, std::nullopt,
                     at("2024-05-01T07:30:07.25Z"), std::nullopt, 2.5, LibraryStatus::queued, std::nullopt, false, 0,
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // Keys come in alphabetical order, empty optionals are left out but an empty language list is
    // written. The slash and the é are not escaped, the date is filled up to three digits (.25
    // becomes .250), and v appears as 1 although it was not passed in.
    EXPECT_EQ(encoder.encode(meta),
              R"({"both":false,"durationSec":2.5,"file":{"bytes":10,"durationSec":2.5,"ext":"WAV","fingerprint":"fp",)"
              R"("name":"x.wav","video":false},"id":"20240501-093007-0a3f","kind":"file","languages":[],"rowCount":0,)"
              R"("startedAt":"2024-05-01T07:30:07.250Z","status":"queued","title":"a/b Café","titleSource":"user","v":1})");

    StoredRow row{"r1", "mic", 0.5, 1.0, "x/y", std::nullopt, std::nullopt};
    // A whole number held as a double keeps its ".0", unlike the integer counts above.
    EXPECT_EQ(encoder.encode(row), R"({"end":1.0,"id":"r1","source":"mic","start":0.5,"text":"x/y"})");
    SearchHit hit{"20240501-093007-0a3f", "…a", {{1, 2}}, 4.0};
    // A range is written as a bare pair, not as an object with names.
    EXPECT_EQ(encoder.encode(hit), R"({"id":"20240501-093007-0a3f","ranges":[[1,2]],"snippet":"…a","start":4.0})");
    EXPECT_EQ(LibraryCoding::decoder().decode<SearchHit>(encoder.encode(hit)), hit);
    EXPECT_EQ(encoder.encode(AppRef{"us.zoom.xos", "Zoom"}), R"({"id":"us.zoom.xos","name":"Zoom"})");
}

TEST(LibraryCoding, LenientRecordReader) {
    // A record with nothing but id and start shows the default of each member.
    const LibraryMeta bare = minimalWith("");
    EXPECT_EQ(bare.v, 1);
    EXPECT_EQ(bare.kind, LibraryMeta::Kind::live);
    EXPECT_EQ(bare.title, "");
    EXPECT_EQ(bare.titleSource, TitleSource::autoTitle);
    EXPECT_FALSE(bare.app || bare.file || bare.engine || bare.mic || bare.endedAt || bare.progressSec || bare.note ||
                 bare.awayNote || bare.notes || bare.speakerNames);
    EXPECT_TRUE(bare.languages.empty());
    EXPECT_EQ(bare.durationSec, 0);
    // With neither a status nor an end date, the record counts as interrupted, not as done.
    EXPECT_EQ(bare.status, LibraryStatus::interrupted);
    EXPECT_FALSE(bare.both);
    EXPECT_EQ(bare.rowCount, 0);

    // A complete file reference. If the kind is missing or unknown, having such a reference makes
    // the record a file. Without its fingerprint the reference is dropped whole, and the kind
    // falls back to live. A kind that can be read stands, even if it disagrees with the reference.
    const std::string file = R"("file":{"bytes":1,"durationSec":2,"ext":"MP3","fingerprint":"f","name":"a.mp3","video":false})";
    struct Case {
        std::string members;
        // The check sees the record after reading, so a case can look at several members that
        // depend on each other.
        std::function<bool(const LibraryMeta&)> check;
    };
    // An unknown status such as "Done" is treated as missing: a readable end date then makes it
    // done, otherwise it is interrupted. An unknown word as title source counts as user, but a
    // value that is no string counts as automatic. Integers may be written as 3.0, while 2.5, "7"
    // or 9223372036854775808, one above the 64-bit maximum, give the default. Lists and maps are
    // taken whole or not at all: one wrong element empties the languages and drops the speaker
    // names. A place in the wrong case drops its note.
    const Case cases[] = {
        {R"("endedAt":"2024-05-01T08:00:00.000Z")", [](auto& m) { return m.status == LibraryStatus::done && m.endedAt; }},
        {R"("endedAt":"yesterday")", [](auto& m) { return m.status == LibraryStatus::interrupted && !m.endedAt; }},
        {R"("status":"Done","endedAt":"2024-05-01T08:00:00Z")", [](auto& m) { return m.status == LibraryStatus::done; }},
        {R"("status":"no-speech")", [](auto& m) { return m.status == LibraryStatus::noSpeech; }},
        {R"("titleSource":"robot")", [](auto& m) { return m.titleSource == TitleSource::user; }},
        {R"("titleSource":3)", [](auto& m) { return m.titleSource == TitleSource::autoTitle; }},
        {R"("titleSource":"calendar")", [](auto& m) { return m.titleSource == TitleSource::calendar; }},
        {file, [](auto& m) { return m.kind == LibraryMeta::Kind::file && m.file; }},
        {file + R"(,"kind":"other")", [](auto& m) { return m.kind == LibraryMeta::Kind::file; }},
        {file + R"(,"kind":"live")", [](auto& m) { return m.kind == LibraryMeta::Kind::live && m.file; }},
        {R"("file":{"bytes":1,"durationSec":2,"ext":"MP3","name":"a.mp3","video":false})",
         [](auto& m) { return m.kind == LibraryMeta::Kind::live && !m.file; }},
        {R"("kind":"file","file":{"name":"a.mp3"})", [](auto& m) { return m.kind == LibraryMeta::Kind::file && !m.file; }},
        {R"("app":{"id":"x"})", [](auto& m) { return !m.app; }},
        {R"("app":{"id":"x","name":"X"})", [](auto& m) { return m.app == AppRef{"x", "X"}; }},
        {R"("rowCount":2.5)", [](auto& m) { return m.rowCount == 0; }},
        {R"("rowCount":3.0,"v":2.0)", [](auto& m) { return m.rowCount == 3 && m.v == 2; }},
        {R"("rowCount":9223372036854775808)", [](auto& m) { return m.rowCount == 0; }},
        {R"("rowCount":1e300)", [](auto& m) { return m.rowCount == 0; }},
        {R"("rowCount":"7")", [](auto& m) { return m.rowCount == 0; }},
        {R"("v":1.5)", [](auto& m) { return m.v == 1; }},
        {R"("languages":["en",1,"ru"])", [](auto& m) { return m.languages.empty(); }},
        {R"("languages":["en","ru"])", [](auto& m) { return m.languages == std::vector<std::string>{"en", "ru"}; }},
        {R"("mic":1,"both":"yes")", [](auto& m) { return !m.mic && !m.both; }},
        {R"("durationSec":"5","progressSec":null)", [](auto& m) { return m.durationSec == 0 && !m.progressSec; }},
        {R"("durationSec":12)", [](auto& m) { return m.durationSec == 12.0; }},
        {R"("note":{"name":"a.md","place":"App","sha256":"x","writtenAt":"2024-05-01T08:00:00Z"})",
         [](auto& m) { return !m.note; }},
        {R"("awayNote":{"name":"a.md","place":"folder","sha256":"x","writtenAt":"2024-05-01T08:00:00Z"})",
         [](auto& m) { return m.awayNote && m.awayNote->place == NoteRef::Place::folder; }},
        {R"("speakerNames":{"a":"A","b":2})", [](auto& m) { return !m.speakerNames; }},
        {R"("notes":null)", [](auto& m) { return !m.notes; }},
        {R"("title":null,"engine":5)", [](auto& m) { return m.title.empty() && !m.engine; }},
        {R"("unknown":{"x":1})", [](auto& m) { return m.kind == LibraryMeta::Kind::live; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_TRUE(c.check(minimalWith(c.members)));
    }
}

TEST(LibraryCoding, CallNotesReadElementByElement) {
    const LibraryMeta meta = minimalWith(R"("notes":[1,true,"1",null,{"k":[2.5]}])");
    ASSERT_TRUE(meta.notes);
    // Number, boolean and string must stay apart: 1, true and "1" are three different values here,
    // also inside nested lists.
    const JSONValue expected(JSONValue::Array{1.0, true, "1", nullptr, JSONValue::Object{{"k", JSONValue::Array{2.5}}}});
    EXPECT_EQ(*meta.notes, expected);
    // Numbers in the notes are held as double even when written without a fraction.
    EXPECT_TRUE(std::holds_alternative<double>(std::get<JSONValue::Array>(meta.notes->value)[0].value));

    // A payload nested beyond reason is dropped, not read by unbounded recursion.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Only the notes are lost: the record around them still reads, or minimalWith would throw.
    EXPECT_FALSE(minimalWith("\"notes\":" + deep).notes);
    // Fifty levels are kept, so the limit lies somewhere above that.
    EXPECT_EQ(minimalWith("\"notes\":" + std::string(50, '[') + std::string(50, ']')).notes.has_value(), true);

    // A record held with null call notes is written without them and reads back the same.
    LibraryMeta held = meta;
    // The optional is set but holds a JSON null, which in memory is not the same as having no
    // notes. Both are written the same way, as no key at all.
    held.notes = JSONValue(nullptr);
    const std::string written = LibraryCoding::encoder().encode(held);
    EXPECT_EQ(written.find("notes"), std::string::npos);
    EXPECT_FALSE(readMeta(written).notes);
}

TEST(LibraryCoding, RecordNeedsIdAndStartDate) {
    using K = LibraryDecodingError::Kind;
    struct Case {
        std::string json;
        K kind;
    };
    // The kind tells what went wrong: a missing key, a null, a value of the wrong type, or text
    // that can't be understood, which covers bad dates as well as broken JSON. A date needs the T
    // and a final Z, so a time with an offset such as +03:00 is refused and not converted.
    const Case cases[] = {
        {R"({"startedAt":"2024-05-01T07:30:07Z"})", K::keyNotFound},
        {R"({"id":null,"startedAt":"2024-05-01T07:30:07Z"})", K::valueNotFound},
        {R"({"id":7,"startedAt":"2024-05-01T07:30:07Z"})", K::typeMismatch},
        {R"({"id":"x"})", K::keyNotFound},
        {R"({"id":"x","startedAt":"2024-05-01 07:30:07"})", K::dataCorrupted},
        {R"({"id":"x","startedAt":"2024-05-01 07:30:07Z"})", K::dataCorrupted},
        {R"({"id":"x","startedAt":"2024-05-01T07:30:07+03:00"})", K::dataCorrupted},
        {R"({"id":"x","startedAt":12})", K::typeMismatch},
        {R"([1])", K::typeMismatch},
        {R"({"id":"x",)", K::dataCorrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            readMeta(c.json);
            // Reached only if nothing was thrown, so a record that is wrongly accepted fails the
            // case.
            ADD_FAILURE() << "read";
        } catch (const LibraryDecodingError& e) {
            EXPECT_EQ(e.kind, c.kind) << e.what();
        }
    }
    try {
        readMeta(R"({"id":"x","startedAt":"soon"})");
    } catch (const LibraryDecodingError& e) {
        EXPECT_STREQ(e.what(), "not an ISO 8601 date");
        // The message does not name the member; the path does.
        EXPECT_EQ(e.path, "startedAt");
    }
    // One broken record fails the index as a whole.
    EXPECT_THROW(LibraryCoding::decoder().decode<std::vector<LibraryMeta>>("[{" + kMinimal + "},{\"id\":\"y\"}]"),
                 LibraryDecodingError);
}

TEST(LibraryCoding, DatesKeepMillisecondsAndReadWithoutFraction) {
    // Writing always gives three digits, also for a whole second: 07Z comes back as 07.000Z.
    EXPECT_EQ(LibraryCoding::string(at("2024-05-01T07:30:07.250Z")), "2024-05-01T07:30:07.250Z");
    EXPECT_EQ(LibraryCoding::string(at("2024-05-01T07:30:07Z")), "2024-05-01T07:30:07.000Z");
    EXPECT_EQ(LibraryCoding::date("2024-05-01T07:30:07Z"), LibraryCoding::date("2024-05-01T07:30:07.000Z"));
    // A fraction needs a point and at least one digit after it, the Z can't be left out, and month
    // 13 is refused, not carried into the next year.
    for (const char* bad : {"2024-05-01 07:30:07", "2024-05-01T07:30:07", "2024-05-01T07:30:07.Z",
                            "2024-05-01T07:30:07,250Z", "2024-13-01T07:30:07Z", "", "Z"}) {
        EXPECT_FALSE(LibraryCoding::date(bad)) << bad;
    }
}

TEST(LibraryCoding, StoredRowsAreStrict) {
    const auto decoder = LibraryCoding::decoder();
    // A null language is the same as none, whole numbers are accepted for the times, and the
    // leading space of the text is kept.
    const StoredRow row = decoder.decode<StoredRow>(R"({"end":2,"id":"a","lang":null,"source":"app","start":1,"text":" x"})");
    EXPECT_EQ(row, (StoredRow{"a", "app", 1, 2, " x", std::nullopt, std::nullopt}));
    // Where a record would fall back to a default, a row throws: even the optional lang and
    // speaker may be absent but not of the wrong type. A boolean is not taken as a number, nor is
    // a number in quotes.
    for (const char* bad : {R"({"end":2,"id":"a","lang":5,"source":"app","start":1,"text":"x"})",
                            R"({"end":2,"id":"a","source":"app","start":1,"text":"x","speaker":true})",
                            R"({"end":2,"id":"a","source":"app","start":1})",
                            R"({"end":"2","id":"a","source":"app","start":1,"text":"x"})",
                            R"({"end":2,"id":"a","source":"app","start":true,"text":"x"})",
                            R"({"end":2,"id":"a","source":null,"start":1,"text":"x"})", R"("x")", "{"}) {
        EXPECT_THROW(decoder.decode<StoredRow>(bad), LibraryDecodingError) << bad;
    }
}

TEST(LibraryCoding, NumbersThatAreNotFiniteCannotBeWritten) {
    const auto encoder = LibraryCoding::encoder();
    LibraryMeta meta = minimalWith("");
    // JSON has no form for these three values, so encoding has to throw before text is written
    // that could not be read back.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        LibraryMeta m = meta;
        m.durationSec = bad;
        EXPECT_THROW(encoder.encode(m), LibraryEncodingError);
        // Starts again from the good record, so the next failure comes from the next member alone.
        m = meta;
        m.progressSec = bad;
        // One bad record among good ones fails the whole list, so no shortened index is returned.
        EXPECT_THROW(encoder.encode(std::vector<LibraryMeta>{meta, m}), LibraryEncodingError);
        m = meta;
        // The check reaches into the free-form notes too, here a list inside an object.
        m.notes = JSONValue(JSONValue::Object{{"x", JSONValue::Array{bad}}});
        EXPECT_THROW(encoder.encode(m), LibraryEncodingError);
        m = meta;
        m.file = FileRef{"a", "A", 1, bad, false, "f"};
        EXPECT_THROW(encoder.encode(m), LibraryEncodingError);
        EXPECT_THROW(encoder.encode(StoredRow{"a", "app", bad, 1, "x", std::nullopt, std::nullopt}), LibraryEncodingError);
    }
}

} // namespace
} // namespace murmelo
