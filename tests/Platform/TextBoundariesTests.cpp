/*
 * Pins down how UTF-8 text is normalized and cut: canonical equivalence, word starts and grapheme
 * boundaries, the last two given as byte offsets rather than character counts.
 */
#include "Platform/Foundation/TextBoundaries.h"

#include <gtest/gtest.h>

using namespace platform::foundation;

TEST(TextBoundaries, CanonicalEquivalence) {
    EXPECT_EQ(normalizedNFC("e\u0301"), "\u00e9");
    EXPECT_TRUE(canonicallyEquivalent("e\u0301", "\u00e9"));
    EXPECT_TRUE(canonicallyEquivalent("\u212B", "\u00C5")); // Angstrom sign and A with ring
    EXPECT_FALSE(canonicallyEquivalent("e", "\u00e9"));
    EXPECT_FALSE(canonicallyEquivalent("\r\n", "\n"));
    EXPECT_EQ(normalizedNFC("a\xff"), "a\uFFFD");
}

TEST(TextBoundaries, WordStartsSkipSpacesPunctuationAndSymbols) {
    using Starts = std::vector<std::size_t>;
    EXPECT_EQ(wordStarts(""), Starts{});
    EXPECT_EQ(wordStarts("one two three"), (Starts{0, 4, 8}));
    EXPECT_EQ(wordStarts("(hello) world"), (Starts{1, 8}));
    EXPECT_EQ(wordStarts("I'm 3.5 ok"), (Starts{0, 4, 8}));
    // Cyrillic letters take two bytes, so the second word starts at 3 * 2 + 1 = 7.
    EXPECT_EQ(wordStarts("\u043F\u0440\u0438 \u043C\u0438\u0440"), (Starts{0, 7}));
    EXPECT_EQ(wordStarts("!? \U0001F600"), Starts{});
}

TEST(TextBoundaries, GraphemeBoundariesKeepClustersWhole) {
    using Bounds = std::vector<std::size_t>;
    EXPECT_EQ(graphemeBoundaries(""), Bounds{0});
    EXPECT_EQ(graphemeBoundaries("ab"), (Bounds{0, 1, 2}));
    EXPECT_EQ(graphemeBoundaries("e\u0301x"), (Bounds{0, 3, 4}));
    // CR LF is one cluster of 2 bytes; the thumb and its skin tone are 4 + 4 more, ending at 10.
    EXPECT_EQ(graphemeBoundaries("\r\n\U0001F44D\U0001F3FD"), (Bounds{0, 2, 10}));
}
