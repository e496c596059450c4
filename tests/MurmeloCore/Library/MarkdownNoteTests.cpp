/*
 * Checks the Markdown note made from a call or file: YAML front matter followed by timestamped
 * transcript paragraphs. One test compares a whole note with a stored fixture, and the others take
 * apart the front matter, the escaping, the language choice and the local date. Most inputs come
 * from two small builders, so a test spells out just the rows or fields it is about. Text passes
 * through two different escapings, one for quoted YAML strings and one for Markdown, and the
 * tables keep them apart.
 */
#include "MurmeloCore/Library/MarkdownNote.h"

#include "TestDates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace murmelo {
namespace {

using test::at;
using test::zone;

// Rows last one second and have no speaker.
StoredRow row(std::string id, std::string source, double start, std::string text,
              std::optional<std::string> lang = std::nullopt) {
    return StoredRow{std::move(id), std::move(source), start, start + 1, std::move(text), std::move(lang), std::nullopt};
}

NoteInput zoomCall(std::vector<StoredRow> rows) {
    return NoteInput("Zoom call", std::nullopt, at("2024-03-05T09:07:00Z"), TimeZone::utc(), 754.0, "en",
                     {{"app", "us.zoom.xos"}}, std::move(rows), NoteLabels::english);
}

TEST(MarkdownNote, GoldenNote) {
    // Binary mode keeps the fixture's line endings as stored, since the note is compared byte for
    // byte.
    std::ifstream in(std::filesystem::path(MURMELO_SOURCE_DIR) / "tests/fixtures/library/note.md", std::ios::binary);
    std::ostringstream golden;
    golden << in.rdbuf();
    const NoteInput input = zoomCall({row("m1", "mic", 0, "Hello, everyone.", "en"),
                                      row("a1", "app", 4, "Budget is $5 *today*", "en")});
    EXPECT_EQ(MarkdownNote::build(input), golden.str());
}

TEST(MarkdownNote, ParagraphsLabelsAndEmptyTranscripts) {
    // With microphone rows alone the paragraphs have no speaker labels; the Russian case below has
    // both sources and gets them. A line break inside a row becomes a blank.
    EXPECT_EQ(MarkdownNote::transcriptPart(zoomCall({row("m1", "mic", 0, "One."), row("m2", "mic", 30, "Two\nlines")})),
              "[00:00] One.\n\n[00:30] Two lines");
    // Rows holding nothing but blanks, the ideographic space included, count as no transcript, so
    // the note is just its front matter.
    NoteInput blank = zoomCall({row("a", "app", 0, "  "), row("b", "mic", 9, "\u3000")});
    EXPECT_EQ(MarkdownNote::build(blank), MarkdownNote::frontMatter(blank));
    EXPECT_EQ(MarkdownNote::build(zoomCall({})).substr(MarkdownNote::build(zoomCall({})).size() - 4), "---\n");

    // 3725 s is 1 h 2 min 5 s, so the stamp gains an hour field; shorter times keep mm:ss.
    NoteInput russian = zoomCall({row("m", "mic", 0, "Привет"), row("a", "app", 3725, "Да")});
    russian.labels = NoteLabels::russian;
    EXPECT_EQ(MarkdownNote::transcriptPart(russian), "[00:00] **Я:** Привет\n\n[1:02:05] **Собеседники:** Да");
}

TEST(MarkdownNote, FrontMatterLines) {
    // A blank title, a zero duration and the language "auto" write no line, which leaves the date.
    // 22:30 UTC is already 01:30 on the 6th in Moscow.
    NoteInput input("   ", std::nullopt, at("2024-03-05T22:30:00Z"), zone("Europe/Moscow"), 0.0, "auto", {}, {},
                    NoteLabels::english);
    EXPECT_EQ(MarkdownNote::frontMatter(input), "---\ndate: 2024-03-06\n---\n");
    input.timeZone = zone("America/New_York");
    input.title = "A \"quoted\"\ttitle\n";
    input.fileName = " talk.mp4 ";
    input.durationSec = 3725;
    input.lang = " zh_Hant";
    // Of these eight properties two get through. Keys that are empty, start with a digit or
    // contain a hyphen are dropped, as are "url" and "Title", and the first "speaker" wins over
    // the second. A line break in a value survives as an escape, while in the title above blanks
    // are collapsed.
    input.properties = {{"url", "x"}, {"Title", "x"}, {"2nd", "x"}, {"my-key", "x"}, {"", "x"},
                        {"speaker", "Ann"}, {"speaker", "Bob"}, {"my_key2", "line\nbreak"}};
    EXPECT_EQ(MarkdownNote::frontMatter(input), "---\n"
                                                "title: \"A \\\"quoted\\\" title\"\n"
                                                "file: \"talk.mp4\"\n"
                                                "date: 2024-03-05\n"
                                                "duration: \"1:02:05\"\n"
                                                "language: \"zh\"\n"
                                                "speaker: \"Ann\"\n"
                                                "my_key2: \"line\\nbreak\"\n"
                                                "---\n");
    // A negative or non-finite duration drops the line instead of printing a meaningless time.
    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        input.durationSec = bad;
        EXPECT_EQ(MarkdownNote::frontMatter(input).find("duration"), std::string::npos);
    }
}

TEST(MarkdownNote, EscapingTable) {
    EXPECT_EQ(MarkdownNote::yamlString("a \"b\" \\ c\td"), "\"a \\\"b\\\" \\\\ c\\td\"");
    EXPECT_EQ(MarkdownNote::yamlString("\x01"), "\"\\u0001\"");
    // Line separators and the control characters below are written as escapes, with the short form
    // where there is one; other Unicode text passes unchanged.
    EXPECT_EQ(MarkdownNote::yamlString("\u2028"), "\"\\u2028\"");
    EXPECT_EQ(MarkdownNote::yamlString("\x7f\u0085\b\f\r"), "\"\\u007f\\u0085\\b\\f\\r\"");
    EXPECT_EQ(MarkdownNote::yamlString(""), "\"\"");
    EXPECT_EQ(MarkdownNote::yamlString("Ёлка 😀"), "\"Ёлка 😀\"");

    struct Case {
        const char* in;
        const char* out;
        // Tells whether the text opens a line, where list markers would take effect.
        bool lineStart;
    };
    // A character is escaped where Markdown would react to it. "#" counts before a non-blank, as
    // in "#tag", but not in "a#"; "=" and "%" count when doubled; "&" counts when it opens an
    // entity. At a line start "1." is escaped before a blank or the end, so "1.5 kg" stays, while
    // "-5" is escaped even without a blank.
    const Case cases[] = {
        {"#tag", "\\#tag", false},
        {"# heading", "# heading", false},
        {"a#", "a#", false},
        {"a #b c#", "a \\#b c#", false},
        {"==x==", "\\=\\=x\\=\\=", false},
        {"a = b", "a = b", false},
        {"50%", "50%", false},
        {"%%", "\\%\\%", false},
        {"&amp; & x", "\\&amp; & x", false},
        {"&#35;x", "\\&#35;x", false},
        {"&;", "&;", false},
        {"a\\b", "a\\\\b", false},
        {"`*_[]<>|~$", "\\`\\*\\_\\[\\]\\<\\>\\|\\~\\$", false},
        {"a\n\n b", "a b", false},
        {"- item", "\\- item", true},
        {"1. item", "1\\. item", true},
        {"12) x", "12\\) x", true},
        {"1.5 kg", "1.5 kg", true},
        {"-5", "\\-5", true},
        {"  +x", " \\+x", true}, // the run of blanks collapses first
        {"7.", "7\\.", true},
        {"#tag", "\\#tag", true},
        {"- item", "- item", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownNote::mdEscape(c.in, c.lineStart), c.out) << c.in;
    // collapseSpaces leaves one blank at either end; oneLine trims them too and also treats the
    // no-break space and U+FEFF as blanks.
    EXPECT_EQ(MarkdownNote::collapseSpaces("  a \t\n b  "), " a b ");
    EXPECT_EQ(MarkdownNote::oneLine("\u00a0 a \u2028 b \ufeff"), "a b");
}

TEST(MarkdownNote, Languages) {
    const std::vector<StoredRow> rows = {row("1", "app", 0, "x", "ru"), row("2", "app", 1, "x", "en"),
                                         row("3", "app", 2, "x", "en"), row("4", "app", 3, "x", "ru"),
                                         row("5", "app", 4, "x", "")};
    // Russian and English have two rows each and the empty language does not count. The tie goes
    // to Russian, which is spoken first, although the list names English first.
    EXPECT_EQ(MarkdownNote::noteLanguage({"en", "ru"}, rows), "ru");
    // Without a language on the rows the first listed one is used; a single listed language, as in
    // the next check, wins even against the rows.
    EXPECT_EQ(MarkdownNote::noteLanguage({"en", "ru"}, {row("1", "app", 0, "x")}), "en");
    EXPECT_EQ(MarkdownNote::noteLanguage({"de"}, rows), "de");
    EXPECT_FALSE(MarkdownNote::noteLanguage({}, {row("1", "app", 0, "x")}));
    EXPECT_EQ(MarkdownNote::noteLanguage({}, {row("1", "app", 0, "x", "en"), row("2", "app", 1, "x", "fr"),
                                              row("3", "app", 2, "x", "fr")}),
              "fr");

    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    };
    // The part before "-" or "_" is trimmed and lowercased, and must consist of at least two ASCII
    // letters. "auto" names no language.
    const Case cases[] = {{"en-US", "en"}, {"zh_Hant", "zh"}, {"FIL", "fil"}, {" ru ", "ru"}, {"auto", std::nullopt},
                          {"e", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {"é-x", std::nullopt},
                          {"e1", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(MarkdownNote::primaryLanguage(c.in), c.out) << c.in.value_or("(none)");
}

TEST(MarkdownNote, LocalDayFollowsTheZone) {
    const Date date = at("2024-03-05T02:00:00Z");
    EXPECT_EQ(MarkdownNote::localDay(date, TimeZone::utc()), "2024-03-05");
    EXPECT_EQ(MarkdownNote::localDay(date, zone("America/New_York")), "2024-03-04");
    // 21:00 UTC is exactly midnight in Moscow, which already belongs to the new day.
    EXPECT_EQ(MarkdownNote::localDay(at("2024-03-05T21:00:00Z"), zone("Europe/Moscow")), "2024-03-06");
}

} // namespace
} // namespace murmelo
