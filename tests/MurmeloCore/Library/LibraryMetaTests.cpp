/*
 * Pins down the record's id format, its version rule, the stored spelling of its enums, and
 * equality of records and JSON values. Ids are built from the local start second and four hex
 * digits, and makeID takes either a fixed number or a pair of callbacks that test and draw
 * candidates. The callback tests count calls and feed fixed numbers, so retries are repeatable.
 */
#include "MurmeloCore/Library/LibraryMeta.h"

#include "TestDates.h"

#include <gtest/gtest.h>

#include <set>

namespace murmelo {
namespace {

using test::at;
using test::zone;

TEST(LibraryMeta, MakeIDWritesLocalStartAndHex) {
    // The 0.9 s are dropped, not rounded up, so the second stays 07. The number 2623 is 0x0a3f,
    // padded to four digits.
    const Date start = at("2024-05-01T09:30:07.900Z");
    EXPECT_EQ(LibraryMeta::makeID(start, TimeZone::utc(), 2623), "20240501-093007-0a3f");
    EXPECT_EQ(LibraryMeta::makeID(start, TimeZone::utc(), 0), "20240501-093007-0000");
    EXPECT_EQ(LibraryMeta::makeID(start, TimeZone::utc(), 65535), "20240501-093007-ffff");
    // The id holds wall-clock time: in May Moscow is three hours ahead of UTC and New York four
    // behind.
    EXPECT_EQ(LibraryMeta::makeID(start, zone("Europe/Moscow"), 1), "20240501-123007-0001");
    EXPECT_EQ(LibraryMeta::makeID(start, zone("America/New_York"), 1), "20240501-053007-0001");
}

TEST(LibraryMeta, MakeIDMovesToTheNextSecondAfter64TakenCandidates) {
    const Date start = at("2024-12-31T23:59:59Z");
    int calls = 0;
    std::uint16_t next = 0;
    const std::string id = LibraryMeta::makeID(
        start, TimeZone::utc(),
        [&](const std::string& candidate) {
            ++calls;
            return candidate.rfind("20241231-235959-", 0) == 0; // the whole start second is taken
        },
        [&] { return next++; });
    // Draws 0 to 63 are refused for 23:59:59. The 65th candidate uses the next second, which
    // carries into the new year, and the draws continue at 64, written 0040.
    EXPECT_EQ(calls, 65);
    EXPECT_EQ(id, "20250101-000000-0040");

    std::set<std::string> taken{"20240501-093007-0001"};
    // The first two draws give the taken 0001, the third gives the free 0002 within the same
    // second.
    std::uint16_t values[] = {1, 1, 2};
    int i = 0;
    EXPECT_EQ(LibraryMeta::makeID(at("2024-05-01T09:30:07Z"), TimeZone::utc(),
                                  [&](const std::string& c) { return taken.count(c) > 0; }, [&] { return values[i++]; }),
              "20240501-093007-0002");
}

TEST(LibraryMeta, IsValidID) {
    // Only the shape counts, not the calendar: month 13 and hour 99 pass.
    for (const char* good : {"20240501-093007-0a3f", "00000000-000000-0000", "20241301-993007-ffff"}) {
        EXPECT_TRUE(LibraryMeta::isValidID(good)) << good;
    }
    // Several of these have the right length of 20 and fail on content alone: the letter O for a
    // zero, a wrong separator, the path. The last has 20 characters but 21 bytes.
    for (const char* bad : {"20240501-093007-0A3F", "20240501-093007-0a3", "20240501-093007-0a3f0",
                            "2024O501-093007-0a3f", "20240501_093007-0a3f", "20240501-093007_0a3f",
                            "20240501-09300a-0a3f", "", "../../../etc/passwd!", "20240501-093007-0a3\xC3\xA9"}) {
        EXPECT_FALSE(LibraryMeta::isValidID(bad)) << bad;
    }
}

TEST(LibraryMeta, RewritableUpToTheCurrentVersion) {
    LibraryMeta meta;
    // Version 1 is the current one; lower numbers, even negative, may be rewritten, while a higher
    // one must be left as it is.
    for (std::int64_t v : {1, 0, -3}) {
        meta.v = v;
        EXPECT_TRUE(meta.isRewritable()) << v;
    }
    meta.v = 2;
    EXPECT_FALSE(meta.isRewritable());
}

TEST(LibraryMeta, RawValuesAreExactAndInDeclarationOrder) {
    // Stored strings can differ from the C++ names, as "no-speech" and "auto" do, and matching is
    // case-sensitive. Changing a spelling would make existing records unreadable.
    EXPECT_EQ(fromRawValue<LibraryStatus>("no-speech"), LibraryStatus::noSpeech);
    EXPECT_FALSE(fromRawValue<LibraryStatus>("Done"));
    EXPECT_FALSE(fromRawValue<NoteRef::Place>("App"));
    EXPECT_EQ(fromRawValue<TitleSource>("auto"), TitleSource::autoTitle);
    EXPECT_EQ(rawValue(LibraryMeta::Kind::file), "file");
    const auto statuses = allCases<LibraryStatus>();
    ASSERT_EQ(statuses.size(), 8u);
    EXPECT_EQ(statuses.front(), LibraryStatus::live);
    EXPECT_EQ(statuses.back(), LibraryStatus::noSpeech);
    const auto sources = allCases<TitleSource>();
    EXPECT_EQ(std::vector<TitleSource>(sources.begin(), sources.end()),
              (std::vector<TitleSource>{TitleSource::autoTitle, TitleSource::user, TitleSource::calendar,
                                        TitleSource::notes}));
    // An automatic title may give way to a better one; a title from the user or the calendar must
    // stay.
    EXPECT_TRUE(mayBeReplaced(TitleSource::autoTitle));
    EXPECT_FALSE(mayBeReplaced(TitleSource::user));
    EXPECT_FALSE(mayBeReplaced(TitleSource::calendar));
}

TEST(LibraryMeta, EqualityCoversEveryField) {
    LibraryMeta a("20240501-093007-0a3f", LibraryMeta::Kind::live, "t", TitleSource::autoTitle,
                  AppRef{"system", "System"}, std::nullopt, "whisper", {"en"}, true, at("2024-05-01T09:30:07Z"),
                  std::nullopt, 0, LibraryStatus::live, std::nullopt, false, 0, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt);
    // The constructor takes no version and sets the current one.
    EXPECT_EQ(a.v, 1);
    LibraryMeta b = a;
    EXPECT_EQ(a, b);
    b.v = 2;
    EXPECT_NE(a, b);

    NoteRef n1{NoteRef::Place::app, "x.md", "00", at("2024-05-01T09:30:07Z")};
    NoteRef n2 = n1;
    // One millisecond is enough to make two notes differ.
    n2.writtenAt = at("2024-05-01T09:30:07.001Z");
    EXPECT_NE(n1, n2);

    // A null call-notes payload is none.
    LibraryMeta c("20240501-093007-0a3f", LibraryMeta::Kind::live, "", TitleSource::autoTitle, std::nullopt,
                  std::nullopt, std::nullopt, {}, std::nullopt, Date{}, std::nullopt, 0, LibraryStatus::live,
                  std::nullopt, false, 0, std::nullopt, std::nullopt, JSONValue(nullptr), std::nullopt);
    EXPECT_FALSE(c.notes);
}

TEST(JSONValue, EqualityByValue) {
    // The same members inserted in another order, with 1 against 1.0, are equal. Array order does
    // count, and a number never equals a boolean or a string in the cases below.
    JSONValue::Object one{{"a", 1}, {"b", JSONValue::Array{true, "x", nullptr}}};
    JSONValue::Object two;
    two.emplace("b", JSONValue::Array{true, "x", nullptr});
    two.emplace("a", 1.0);
    EXPECT_EQ(JSONValue(one), JSONValue(two));
    EXPECT_EQ(JSONValue(1), JSONValue(1.0));
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue("1"), JSONValue(1));
    EXPECT_NE(JSONValue(JSONValue::Array{1, 2}), JSONValue(JSONValue::Array{2, 1}));
}

} // namespace
} // namespace murmelo
