#pragma once
// Comparison of UTF-8 texts without regard to letter case (full Unicode case folding through ICU),
// as the automation rules compare names and identifiers.
#include <string_view>

namespace murmelo {

struct IgnoringCase {
    // Negative, zero or positive as `a` sorts before, with or after `b` once both are case-folded
    // (code point order).
    static int compare(std::string_view a, std::string_view b);
    static bool equal(std::string_view a, std::string_view b) { return compare(a, b) == 0; }
};

} // namespace murmelo
