/*
 * Orders two UTF-8 texts by their case-folded forms through ICU, with a shortcut for identical
 * bytes.
 */
#include "MurmeloCore/Automation/IgnoringCase.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace murmelo {

int IgnoringCase::compare(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    // Folding applies to both sides, so "Notes" and "NOTES" give 0.
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER);
}

} // namespace murmelo
