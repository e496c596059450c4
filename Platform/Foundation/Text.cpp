/*
 * Decodes, encodes, splits and classifies UTF-8 text, with ICU supplying the character data.
 * Decoding runs through nextCodePoint, which codePoints and isValidUtf8 loop over; encoding runs
 * through the single-character utf8. Bad bytes turn into U+FFFD in codePoints, so whatever passes
 * through it, such as validUtf8 and trimmed, gives back valid UTF-8. The functions share no state
 * of their own.
 */
#include "Platform/Foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace platform::foundation {

std::optional<char32_t> nextCodePoint(std::string_view s, size_t& offset) {
    // ICU counts in int32_t: a longer text is decoded through a window of it.
    const size_t window = std::min<size_t>(s.size() - offset, 4);
    // Four bytes is the longest UTF-8 sequence, so the window holds any valid one whole; near the
    // end it shrinks to the bytes that are left.
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + offset);
    int32_t i = 0;
    UChar32 c;
    // Sets c negative for a bad sequence and leaves i after the bytes that form it. For E2 82 41,
    // i ends at 2, so the next call decodes 0x41 as "A".
    U8_NEXT(p, i, static_cast<int32_t>(window), c);
    offset += static_cast<size_t>(i);
    if (c < 0) return std::nullopt;
    return static_cast<char32_t>(c);
}

std::u32string codePoints(std::string_view s) {
    std::u32string out;
    // Each code point uses up at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(nextCodePoint(s, i).value_or(U'\uFFFD'));
    return out;
}

std::string utf8(char32_t c) {
    std::string out;
    // Surrogates and values above U+10FFFF have no UTF-8 form and are written as U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC gives 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that is E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) out += utf8(c);
    return out;
}

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (!nextCodePoint(s, i)) return false;
    }
    return true;
}

std::string validUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    return utf8(codePoints(s));
}

std::vector<std::string> graphemeClusters(std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::string valid = validUtf8(s);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(valid);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without an iterator each code point is its own cluster: "e" followed by U+0301 gives two
        // pieces instead of one.
        for (char32_t c : codePoints(valid)) out.push_back(utf8(c));
        return out;
    }
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string piece;
        // start and end count UTF-16 units of `text`, not bytes of `valid`, so the piece has to be
        // cut from `text`.
        text.tempSubStringBetween(start, end).toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

size_t graphemeCount(std::string_view s) { return graphemeClusters(s).size(); }

std::string lowercased(std::string_view s, const char* locale) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    text.toLower(icu::Locale(locale));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string uppercased(std::string_view s, const char* locale) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // Full case mapping can change the length ("ß" becomes "SS") and depends on the locale: under
    // "tr", "i" becomes "İ".
    text.toUpper(icu::Locale(locale));
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }
// Tab is a control character by category, so it is tested by itself; the no-break space U+00A0 is
// a space separator and counts.
bool isWhitespace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }
bool isWhitespaceOrNewline(char32_t c) {
    return isWhitespace(c) || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}
bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
// Takes decimal digits of every script, not just 0 to 9, so a true result does not allow `c -
// '0'`.
bool isDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }

std::string trimmed(std::string_view s) {
    std::u32string cps = codePoints(s);
    // For "  a b\n" b stops at 2 and e at 5, which keeps "a b". Text of white space alone ends
    // with b == e and gives an empty string.
    size_t b = 0, e = cps.size();
    while (b < e && isWhitespaceOrNewline(cps[b])) ++b;
    while (e > b && isWhitespaceOrNewline(cps[e - 1])) --e;
    return utf8(std::u32string_view(cps).substr(b, e - b));
}

} // namespace platform::foundation
