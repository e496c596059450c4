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
