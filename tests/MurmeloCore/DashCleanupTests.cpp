/*
 * Checks the replacement of em dashes and their longer relatives. In most languages a run of
 * dashes becomes one en dash with a space on each side, except between digits, at line edges and
 * next to brackets or quotes. In Chinese it can become a full-width comma or vanish. isChinese
 * picks the rule set from the tag, or from the text when no usable tag is given, and the
 * characters beside each dash then decide the rest.
 */
#include "MurmeloCore/Shared/DashCleanup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using murmelo::Dashes;

namespace {

struct DashCase {
    const char* name;
    std::string input;
    // Nothing here means an untagged text, whose language is judged from its characters.
    std::optional<std::string> lang;
    std::string expected;
};

// GoogleTest finds this function through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DashCase& c, std::ostream* os) { *os << c.name; }

class DashReplacement : public ::testing::TestWithParam<DashCase> {};

TEST_P(DashReplacement, Replaces) {
    const DashCase& c = GetParam();
    EXPECT_EQ(Dashes::noEmDash(c.input, c.lang), c.expected) << c.name;
}

// A plain pointer, unlike the two strings below, so a table entry must wrap a literal in
// std::string before adding it.
const char* const em = "\u2014";
const std::string nbsp = "\u00A0";
const std::string en = "\u2013";

// Under the Chinese rules one unspaced dash between two Han characters becomes a bare en dash. A
// double or spaced dash becomes the full-width comma, but nothing is put in where punctuation
// already stands, after an opening or before a closing bracket, or at the end of the text. Latin
// or digit neighbours take the general rules even under a zh tag. In those, existing no-break
// spaces survive, and a narrow one turns into an ordinary no-break space.
INSTANTIATE_TEST_SUITE_P(
    Table, DashReplacement,
    ::testing::Values(
        // Running text (English and other alphabetic languages).
        DashCase{"word-dash-word", std::string("word") + em + "word", "en", "word " + en + " word"},
        DashCase{"spaced", std::string("word ") + em + " word", std::nullopt, "word " + en + " word"},
        DashCase{"no-break spaces kept", "word" + nbsp + em + nbsp + "word", "en", "word" + nbsp + en + nbsp + "word"},
        DashCase{"narrow no-break leading only", std::string("a\u202F") + em + " b", "de", "a" + nbsp + en + " b"},
        DashCase{"horizontal bar", "one\u2015two", "fr", "one " + en + " two"},
        DashCase{"two- and three-em dashes", "a\u2E3A\u2E3Bb", "es", "a " + en + " b"},
        DashCase{"run of spaces collapses", std::string("a \t ") + em + em + "   b", "en", "a " + en + " b"},
        DashCase{"russian", std::string("Это ") + em + " тест", "ru", "Это " + en + " тест"},
        DashCase{"russian unspaced", std::string("Москва") + em + "столица", "ru", "Москва " + en + " столица"},
        // Numbers.
        DashCase{"number range", std::string("1990") + em + "2000", "en", "1990" + en + "2000"},
        DashCase{"spaced numbers", std::string("1990 ") + em + " 2000", "en", "1990 " + en + " 2000"},
        DashCase{"arabic-indic digits", std::string("\u0661") + em + "\u0662", "ar", "\u0661" + en + "\u0662"},
        // Line starts and ends.
        DashCase{"text start", std::string(em) + "Hello", "en", en + " Hello"},
        DashCase{"after line break", std::string("Hi\n") + em + "Hello", "en", "Hi\n" + en + " Hello"},
        DashCase{"leading spaces kept at line start", std::string("Hi\n  ") + em + "x", "en", "Hi\n  " + en + " x"},
        DashCase{"line of a dash only", std::string("a\n") + em + "\nb", "en", "a\n" + en + "\nb"},
        DashCase{"lone dash", em, std::nullopt, en},
        DashCase{"text end", std::string("he said") + em, "en", "he said " + en},
        DashCase{"before line break", std::string("he said ") + em + " \nok", "en", "he said " + en + "\nok"},
        // Brackets and quotes.
        DashCase{"after opening bracket", std::string("(") + em + "word", "en", "(" + en + " word"},
        DashCase{"before closing bracket", std::string("word") + em + ")", "en", "word " + en + ")"},
        DashCase{"before comma", std::string("word ") + em + ", then", "en", "word " + en + ", then"},
        DashCase{"after opening quote", std::string("say \"") + em + "no\"", "en", "say \"" + en + " no\""},
        DashCase{"before closing quote", std::string("\"yes") + em + "\" she", "en", "\"yes " + en + "\" she"},
        // Chinese.
        DashCase{"zh single dash", std::string("我") + em + "你", "zh", "我" + en + "你"},
        DashCase{"zh double dash", std::string("我") + em + em + "你", "zh", "我\uFF0C你"},
        DashCase{"zh after full stop", std::string("我。") + em + em + "你", "zh", "我。你"},
        DashCase{"zh at end", std::string("我") + em + em, "zh", "我"},
        DashCase{"zh spaced single dash", std::string("我 ") + em + " 你", "zh-Hans", "我\uFF0C你"},
        DashCase{"zh before closing", std::string("我") + em + em + "」", "zh_TW", "我」"},
        DashCase{"zh before opening bracket", std::string("我") + em + "「你」", "yue-HK", "我\uFF0C「你」"},
        DashCase{"zh after closing bracket", std::string("「我」") + em + "你", "zh", "「我」\uFF0C你"},
        DashCase{"zh after opening bracket", std::string("「") + em + em + "你」", "zh", "「你」"},
        DashCase{"cantonese", std::string("佢") + em + em + "走", "yue", "佢\uFF0C走"},
        DashCase{"untagged han", std::string("我") + em + em + "你", std::nullopt, "我\uFF0C你"},
        DashCase{"auto han", std::string("我") + em + em + "你", " auto ", "我\uFF0C你"},
        DashCase{"zh latin neighbours", std::string("word") + em + "word", "zh", "word " + en + " word"},
        DashCase{"zh digits", std::string("3") + em + "5", "zh", "3" + en + "5"},
        // Japanese and Korean never take the Chinese rules.
        DashCase{"ja tag", std::string("東京") + em + em + "大阪", "ja", "東京 " + en + " 大阪"},
        DashCase{"untagged with hiragana", std::string("東京") + em + em + "です", std::nullopt, "東京 " + en + " です"},
        DashCase{"untagged with hangul", std::string("韓國") + em + em + "한국", std::nullopt, "韓國 " + en + " 한국"},
        DashCase{"zhx is not chinese", std::string("我") + em + em + "你", "zhx", "我 " + en + " 你"},
        // Surrogate pairs stay intact.
        DashCase{"emoji neighbours", std::string("\U0001F600") + em + "\U0001F601", "en",
                 "\U0001F600 " + en + " \U0001F601"}));

} // namespace

TEST(Dashes, TextWithoutDashIsReturnedAsIs) {
    // U+2E39 sits just below the two-em dash U+2E3A and must not be caught with it. The last entry
    // is the first two bytes of an em dash without the third; such broken UTF-8 has to come back
    // unchanged.
    for (std::string text : {"", "plain text", "en \u2013 dash", "hyphen-word", "\u2E39x", "我们", "\xE2\x80"}) {
        EXPECT_EQ(Dashes::noEmDash(text, "en"), text);
    }
}

TEST(Dashes, SpacesWithoutADashAreCopied) {
    // Only spaces that touch a dash are rewritten; the mixed run after the a and the two at the
    // end stay.
    EXPECT_EQ(Dashes::noEmDash("a \u00A0 b\u2014c  ", "en"), "a \u00A0 b \u2013 c  ");
}

TEST(Dashes, ChineseTagRules) {
    struct Case { std::optional<std::string> tag; const char* text; bool chinese; };
    // Only the first piece of the tag counts, in any letter case, so "zh-" passes and "zhx" does
    // not. A real tag such as "en" wins over Han text. With an absent, blank or "auto" tag the
    // text decides, and the answer is yes unless it holds Japanese or Korean script, also above
    // U+FFFF. Even "plain" therefore counts as Chinese; this does no harm because Latin neighbours
    // lead to the general rules anyway.
    for (const auto& c : {Case{"zh", "", true}, Case{"ZH-hant", "", true}, Case{"zh_TW", "", true}, Case{"yue-HK", "", true},
                          Case{"cmn", "", true}, Case{"zh-", "", true}, Case{"zhx", "", false}, Case{"zh1", "", false},
                          Case{"en", "我", false}, Case{"ja", "", false}, Case{std::nullopt, "plain", true},
                          Case{"", "\u3042", false}, Case{"auto", "\uAC00", false}, Case{"\u3000 ", "\U0001B001", false},
                          Case{std::nullopt, "\U0001F200", false}, Case{std::nullopt, "\U00020000", true}}) {
        EXPECT_EQ(Dashes::isChinese(c.text, c.tag), c.chinese) << c.tag.value_or("<none>") << " " << c.text;
    }
}

TEST(Dashes, TrimJS) {
    // The set includes the byte order mark U+FEFF and the line separator U+2028, which many C++
    // trimming helpers would leave.
    EXPECT_EQ(Dashes::trimJS(" \t\n\u00A0\u3000\uFEFF text \u2028\u205F"), "text");
    EXPECT_EQ(Dashes::trimJS("\u200B x"), "\u200B x"); // zero-width space is not white space
    EXPECT_EQ(Dashes::trimJS(" \u1680 "), "");
    EXPECT_EQ(Dashes::trimJS("kept"), "kept");
    EXPECT_TRUE(Dashes::isHan(u'\u4E00'));
    // The ideographic zero U+3007 lies outside the main Han block but counts as Han, while U+2E9A,
    // an unassigned gap among the radicals, does not.
    EXPECT_TRUE(Dashes::isHan(u'\u3007'));
    EXPECT_FALSE(Dashes::isHan(u'\u3042'));
    EXPECT_FALSE(Dashes::isHan(u'\u2E9A'));
}
