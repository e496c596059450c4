/*
 * Checks how a line of text is shortened from the front to fit a width, so that its newest words
 * stay visible. TickerText::tail gets the text, the width and a measuring function; here the
 * function counts user-perceived characters, which makes the expected cuts easy to work out by
 * hand. The same function counts its calls, because the number of measurements is checked too.
 */
#include "MurmeloCore/Shared/TickerText.h"

#include "Platform/Foundation/Text.h"

#include <gtest/gtest.h>

using murmelo::TickerText;

namespace {

// Every user-perceived character is one point wide, so widths count characters.
struct CharacterWidth {
    int calls = 0;
    double operator()(const std::string& text) {
        ++calls;
        return static_cast<double>(platform::foundation::graphemeCount(text));
    }
};

struct TailCase {
    const char* name;
    std::string text;
    double width;
    std::string expected;
};
// GoogleTest finds this overload through the namespace of TailCase, so it has to stay beside the
// type. Failures then show the case name instead of raw bytes.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class TickerTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(TickerTail, Fits) {
    const auto& c = GetParam();
    CharacterWidth width;
    // std::ref hands over this very object; a copy would keep its own call count.
    EXPECT_EQ(TickerText::tail(c.text, c.width, std::ref(width)), c.expected);
}

// The ellipsis takes part in the width: at 10, "two three" is 9 characters plus one and fits; at 9
// it no longer does, and "three" is left. Words go first, and characters are cut only once the
// last word is too long. In the quoted case the opening quote would still fit in 11, but it is
// dropped because cuts fall at word starts.
INSTANTIATE_TEST_SUITE_P(
    Table, TickerTail,
    ::testing::Values(
        TailCase{"fits, trimmed", "  one two three \n", 13, "one two three"},
        TailCase{"drops one word", "one two three", 10, "\u2026two three"},
        TailCase{"drops two words", "one two three", 9, "\u2026three"},
        TailCase{"exact width fits", "one two three", 6, "\u2026three"},
        TailCase{"cut inside the last word", "one two three", 4, "\u2026ree"},
        TailCase{"long word cut from the front", "transcription", 5, "\u2026tion"},
        TailCase{"not even one character", "transcription", 1, "\u2026"},
        TailCase{"punctuation before a word goes with it", "he said \"stop now\"", 11, "\u2026stop now\""},
        TailCase{"emoji kept whole", "go \U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", 3,
                 "\u2026\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD"},
        TailCase{"emoji cut between clusters", "go \U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467", 2,
                 "\u2026\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        TailCase{"combining marks kept whole", "cafe\u0301 ole\u0301e\u0301", 3, "\u2026e\u0301e\u0301"},
        TailCase{"russian", "\u043F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440", 4,
                 "\u2026\u043C\u0438\u0440"},
        TailCase{"no words at all", "!!!???", 3, "\u2026??"}));

} // namespace

TEST(TickerText, EmptyOrBlankNeverMeasures) {
    CharacterWidth width;
    EXPECT_EQ(TickerText::tail("", 10, std::ref(width)), "");
    EXPECT_EQ(TickerText::tail(" \n\t\u00A0", 10, std::ref(width)), "");
    // Blank text, including a no-break space, is recognised before the measuring function is used.
    EXPECT_EQ(width.calls, 0);
}

// "three" is measured twice, once as a word start and once as the first step of cutting
// characters: 1 + 2 + 3 = 6. Merging the two passes would change the count.
TEST(TickerText, MeasuresOncePerTry) {
    CharacterWidth width;
    // Whole text, two word starts, then "three", "hree", "ree".
    EXPECT_EQ(TickerText::tail("one two three", 4, std::ref(width)), "\u2026ree");
    EXPECT_EQ(width.calls, 6);
}
