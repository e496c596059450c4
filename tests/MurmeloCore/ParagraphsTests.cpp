#include "MurmeloCore/Shared/Paragraphs.h"
#include "MurmeloCore/Shared/StoredRow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmelo;

namespace {

TextRow row(const std::string& id, const std::string& source, double start, double end, const std::string& text,
            bool final = true, std::optional<std::string> lang = std::nullopt) {
    return TextRow(id, source, start, end, text, final, std::move(lang));
}

std::string wordsText(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
    return out;
}

struct BreakCase {
    const char* name;
    std::vector<TextRow> rows;
    std::vector<std::vector<std::string>> groups; // row ids per paragraph
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class ParagraphBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(ParagraphBreaks, GroupsRows) {
    const auto& c = GetParam();
    std::vector<std::vector<std::string>> groups;
    for (const auto& p : Paragraphs::paragraphs(c.rows)) groups.push_back(p.rowIds);
    EXPECT_EQ(groups, c.groups);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParagraphBreaks,
    ::testing::Values(
        BreakCase{"no rows", {}, {}},
        BreakCase{"gap of exactly 4 s", {row("a", "app", 0, 1, "x"), row("b", "app", 5, 6, "y")}, {{"a"}, {"b"}}},
        BreakCase{"gap of 3.99 s", {row("a", "app", 0, 1, "x"), row("b", "app", 4.99, 6, "y")}, {{"a", "b"}}},
        BreakCase{"reach is the later of start and end",
                  {row("a", "app", 10, 2, "x"), row("b", "app", 13.5, 14, "y")}, {{"a", "b"}}},
        BreakCase{"overlap joins", {row("a", "app", 0, 10, "x"), row("b", "app", 3, 4, "y")}, {{"a", "b"}}},
        BreakCase{"source change however short the gap",
                  {row("a", "app", 0, 1, "x"), row("b", "mic", 1, 2, "y"), row("c", "app", 2, 3, "z")},
                  {{"a"}, {"b"}, {"c"}}},
        BreakCase{"reach comes from the row just before, not the paragraph",
                  {row("a", "app", 0, 1, "x"), row("b", "mic", 0, 20, "y"), row("c", "app", 21, 22, "z")},
                  {{"a"}, {"b"}, {"c"}}},
        BreakCase{"69 words take a row of 30",
                  {row("a", "app", 0, 1, wordsText(69)), row("b", "app", 1, 2, wordsText(30)),
                   row("c", "app", 2, 3, "z")},
                  {{"a", "b"}, {"c"}}},
        BreakCase{"70 words take none", {row("a", "app", 0, 1, wordsText(70)), row("b", "app", 1, 2, "y")},
                  {{"a"}, {"b"}}},
        BreakCase{"interim words count",
                  {row("a", "app", 0, 1, wordsText(40)), row("i", "app", 1, 2, wordsText(30), false),
                   row("b", "app", 2, 3, "y")},
                  {{"a"}, {"b"}}},
        BreakCase{"70 words over several rows",
                  {row("a", "mic", 0, 1, wordsText(35)), row("b", "mic", 1, 2, wordsText(35)),
                   row("c", "mic", 2, 3, "z")},
                  {{"a", "b"}, {"c"}}}));

} // namespace

TEST(Paragraphs, FinalAndInterimText) {
    auto ps = Paragraphs::paragraphs(std::vector<TextRow>{row("r1", "app", 0, 1, "Hello", true, "en"),
                                                          row("r2", "app", 1, 2, "world", true, "de"),
                                                          row("r3", "app", 2, 3, "soon", false, "fr")});
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0], Paragraph("r1", std::nullopt, "app", 0, "Hello world", "soon", {"r1", "r2"}, "en"));
    EXPECT_EQ(Paragraphs::paraText(ps[0]), "Hello world soon");
}

TEST(Paragraphs, NonFinalFirstRowKeepsItsIdAndLanguageComesFromFirstFinal) {
    auto ps = Paragraphs::paragraphs(std::vector<TextRow>{row("p", "mic", 5, 6, "wait", false, "ru"),
                                                          row("q", "mic", 6, 7, "next", true),
                                                          row("r", "mic", 7, 8, "", true, "en")});
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].id, "p");
    EXPECT_EQ(ps[0].key, "mic");
    EXPECT_EQ(ps[0].start, 5);
    EXPECT_EQ(ps[0].text, "next "); // an empty final row still adds its separator
    EXPECT_EQ(ps[0].lang, std::nullopt);
    EXPECT_EQ(ps[0].rowIds, (std::vector<std::string>{"q", "r"}));
    EXPECT_EQ(Paragraphs::paraText(Paragraph("x", "k", "app", 0, "", "", {})), "");
}

TEST(Paragraphs, KeyFunctionSplitsAndStoredRowsAreFinal) {
    std::vector<StoredRow> stored{{"a", "app", 0, 1, "one", "en", "Ann"}, {"b", "app", 1, 2, "two", std::nullopt, "Bob"}};
    auto bySource = Paragraphs::paragraphs(stored);
    ASSERT_EQ(bySource.size(), 1u);
    EXPECT_EQ(bySource[0].text, "one two");
    EXPECT_EQ(bySource[0].lang, "en");
    EXPECT_EQ(TextRow(stored[1]), row("b", "app", 1, 2, "two", true));

    auto byId = Paragraphs::paragraphs(stored, [](const TextRow& r) { return r.id; });
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId[1].key, "b");
}

TEST(Paragraphs, PlainText) {
    auto ps = Paragraphs::paragraphs(std::vector<TextRow>{row("a", "app", 0, 1, "Hi"), row("b", "mic", 1, 2, "Yo"),
                                                          row("c", "app", 2, 3, "Bye")});
    EXPECT_EQ(Paragraphs::plainText({}), "");
    EXPECT_EQ(Paragraphs::plainText(ps), "Hi\n\nYo\n\nBye");
    auto lines = [](const Paragraph& p) {
        return p.source == "mic" ? std::vector<std::string>{"l1", "l2"} : std::vector<std::string>{};
    };
    EXPECT_EQ(Paragraphs::plainText(ps, lines), "Hi\n\nl1\nl2\n\nBye");
}

struct LabelCase {
    const char* name;
    std::string app, mic;
    bool withSpeakers;
    std::string expected;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class LabelledTranscript : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelledTranscript, Renders) {
    const auto& c = GetParam();
    auto ps = Paragraphs::paragraphs(std::vector<TextRow>{row("m", "mic", 75.9, 77, "Hi"),
                                                          row("a", "app", 78, 80, "Hello there"),
                                                          row("s", "system", 3725, 3726, "Later")});
    EXPECT_EQ(Paragraphs::transcriptText(ps, c.app, c.mic, c.withSpeakers), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelledTranscript,
    ::testing::Values(
        LabelCase{"english", "Them", "Me", true, "[01:15] Me: Hi\n[01:18] Them: Hello there\n[1:02:05] Them: Later"},
        LabelCase{"russian", "Собеседник", "Я", true,
                  "[01:15] Я: Hi\n[01:18] Собеседник: Hello there\n[1:02:05] Собеседник: Later"},
        LabelCase{"without speakers", "Them", "Me", false, "[01:15] Hi\n[01:18] Hello there\n[1:02:05] Later"},
        LabelCase{"empty labels", "", "", true, "[01:15] Hi\n[01:18] Hello there\n[1:02:05] Later"}));

TEST(Paragraphs, TranscriptTextWithLinesAndLabels) {
    auto ps = Paragraphs::paragraphs(std::vector<TextRow>{row("a", "app", 307, 308, "x"), row("b", "mic", 320, 321, "y")});
    EXPECT_EQ(Paragraphs::transcriptText({}, nullptr), "");
    auto label = [](const Paragraph& p) -> std::optional<std::string> {
        if (p.source == "mic") return std::nullopt;
        return "Zoom";
    };
    auto lines = [](const Paragraph& p) { return std::vector<std::string>{p.text + "1", p.text + "2"}; };
    EXPECT_EQ(Paragraphs::transcriptText(ps, label, lines), "[05:07] Zoom: x1\nx2\n[05:20] y1\ny2");
}

TEST(Paragraphs, HasBothSources) {
    EXPECT_FALSE(Paragraphs::hasBothSources(std::vector<TextRow>{}));
    EXPECT_FALSE(Paragraphs::hasBothSources(std::vector<TextRow>{row("a", "mic", 0, 1, ""), row("b", "mic", 0, 1, "")}));
    EXPECT_FALSE(Paragraphs::hasBothSources(std::vector<TextRow>{row("a", "app", 0, 1, ""), row("b", "app", 0, 1, "")}));
    EXPECT_TRUE(Paragraphs::hasBothSources(std::vector<TextRow>{row("a", "mic", 0, 1, ""), row("b", "mic", 0, 1, ""),
                                                                row("c", "app", 0, 1, "", false)}));
    EXPECT_TRUE(Paragraphs::hasBothSources(std::vector<StoredRow>{{"a", "app", 0, 1, "", {}, {}}, {"b", "system", 0, 1, "", {}, {}}}));
}

class Clock : public ::testing::TestWithParam<std::pair<double, const char*>> {};

TEST_P(Clock, Text) { EXPECT_EQ(Paragraphs::clock(GetParam().first), GetParam().second) << GetParam().first; }

INSTANTIATE_TEST_SUITE_P(
    Table, Clock,
    ::testing::Values(std::pair{0.0, "00:00"}, std::pair{-5.0, "00:00"}, std::pair{307.0, "05:07"},
                      std::pair{307.99, "05:07"}, std::pair{59.999, "00:59"}, std::pair{3599.5, "59:59"},
                      std::pair{3600.0, "1:00:00"}, std::pair{3725.0, "1:02:05"}, std::pair{43509.0, "12:05:09"},
                      std::pair{360000.0, "100:00:00"}, std::pair{std::numeric_limits<double>::infinity(), "00:00"},
                      std::pair{-std::numeric_limits<double>::infinity(), "00:00"}, std::pair{std::nan(""), "00:00"}));

TEST(Paragraphs, WordCount) {
    struct Case { const char* text; int words; };
    for (auto c : {Case{"", 0}, Case{" a b ", 2}, Case{"a\u00A0b", 2}, Case{"a-b", 1}, Case{"我们是中国人", 1},
                   Case{"\t\n ", 0}, Case{"one\u3000two\u2028three\uFEFFfour", 4}, Case{"x\u200By", 1}}) {
        EXPECT_EQ(Paragraphs::words(c.text), c.words) << c.text;
    }
}
