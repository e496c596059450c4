/*
 * Checks that ContextTail::trim keeps the end of a text within a limit counted in UTF-16 units,
 * although the strings themselves are UTF-8. Text that fits is only trimmed, longer text is
 * rebuilt from whole words, and a last word that is too long by itself is cut between characters.
 */
#include "MurmeloCore/Cloud/ContextTail.h"

#include <gtest/gtest.h>

using namespace murmelo;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

TEST(ContextTail, Utf16Lengths) {
    EXPECT_EQ(ContextTail::utf16Length("abc"), 3u);
    EXPECT_EQ(ContextTail::utf16Length("привет"), 6u);
    EXPECT_EQ(ContextTail::utf16Length("東京"), 2u);
    EXPECT_EQ(ContextTail::utf16Length("😀"), 2u);
    EXPECT_EQ(ContextTail::utf16Length("𠀀"), 2u); // CJK beyond the basic plane
}

// Inner spaces and line breaks survive when the text fits. Outer white space is removed before
// measuring: 602 units with a space and a newline around them still pass as 600.
TEST(ContextTail, ShortTextIsOnlyTrimmed) {
    EXPECT_EQ(ContextTail::trim("  one  two\nthree \n", 600), "one  two\nthree");
    const std::string exact = repeat("я", 600);
    EXPECT_EQ(ContextTail::trim(" " + exact + "\n", 600), exact);
    EXPECT_EQ(ContextTail::trim(repeat("😀", 300), 600), repeat("😀", 300));
}

TEST(ContextTail, LongTextKeepsWholeWordsFromTheEnd) {
    struct Case {
        const char* name;
        std::string word;
        size_t units;
    };
    const std::vector<Case> cases = {
        {"latin", "word", 4},
        {"cyrillic", "слово", 5},
        {"cjk", "東京都", 3},
        {"emoji", "😀🚀", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 0; i < 400; ++i) text += c.word + (i % 7 == 0 ? "\n\n" : "  ");
        const std::string tail = ContextTail::trim(text, 600);
        // n words take n * units + n - 1 units, hence the added ones: for four units 601 / 5 = 120
        // words, which fill 599.
        const size_t fits = (600 + 1) / (c.units + 1); // words and their single spaces
        std::string expected = c.word;
        for (size_t i = 1; i < fits; ++i) expected += " " + c.word;
        EXPECT_EQ(tail, expected);
        EXPECT_LE(ContextTail::utf16Length(tail), 600u);
    }
    // "c", a space and 599 letters make 601 units, so the long word is dropped whole, not cut.
    EXPECT_EQ(ContextTail::trim("first " + repeat("b", 599) + " " + "c", 600), "c");
}

// Cutting applies only when the last word alone exceeds the limit; earlier words such as "short"
// are then gone. In the flag case 149 flags and two letters take 598 units, and one more flag
// would make 602, over 601.
TEST(ContextTail, OneLongWordIsCutByCharacters) {
    const std::string letters = repeat("a", 300) + repeat("b", 500);
    EXPECT_EQ(ContextTail::trim(letters, 600), repeat("a", 100) + repeat("b", 500));
    // 400 characters of two units and one letter: the letter and the last 299 of them (599 units).
    EXPECT_EQ(ContextTail::trim(repeat("😀", 400) + "x", 600), repeat("😀", 299) + "x");
    EXPECT_EQ(ContextTail::trim("short " + repeat("𠀀", 400), 600), repeat("𠀀", 300));
    // A combined character (flag: two regional indicators, four units) is never split.
    EXPECT_EQ(ContextTail::trim(repeat("🇩🇪", 200) + "xy", 601), repeat("🇩🇪", 149) + "xy");
}
