/*
 * Converts UTF-8 to UTF-16 through ICU, and back by joining surrogate pairs by hand.
 */
#include "MurmeloCore/Library/Utf16.h"

#include "Platform/Foundation/Text.h"

#include <unicode/unistr.h>

namespace murmelo::utf16 {

std::u16string from(std::string_view utf8) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

std::string to(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // The low half is already consumed; without this step it would be written again as a
            // lone surrogate.
            ++i;
        }
        out += platform::foundation::utf8(c); // a lone surrogate becomes U+FFFD there
    }
    return out;
}

} // namespace murmelo::utf16
