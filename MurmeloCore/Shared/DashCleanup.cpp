/*
 * Rewrites long dashes in a text according to what stands on either side of them. noEmDash()
 * returns early when no such dash is found; otherwise it converts the text to UTF-16, settles once
 * whether the Chinese rules apply, and walks the units, handing each dash run with its surrounding
 * spaces to replacement(). That function picks the new units from the neighbours, using the
 * classifiers above it, and the result is converted back to UTF-8. Everything is stateless, and
 * neighbours are read from the input, not from the output built so far.
 */
#include "MurmeloCore/Shared/DashCleanup.h"

#include "Platform/Foundation/Text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace murmelo {

namespace {

using Units = std::u16string;

// Both ends are inclusive, so a single character is written with first equal to last.
struct Range {
    char32_t first, last;
};

template <std::size_t N>
bool inRanges(char32_t c, const Range (&ranges)[N]) {
    return std::any_of(std::begin(ranges), std::end(ranges), [c](const Range& r) { return c >= r.first && c <= r.last; });
}

constexpr Range kHan[] = {{0x2E80, 0x2E99}, {0x2E9B, 0x2EF3}, {0x2F00, 0x2FD5}, {0x3005, 0x3005}, {0x3007, 0x3007},
                          {0x3021, 0x3029}, {0x3038, 0x303B}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFA6D},
                          {0xFA70, 0xFAD9}};
constexpr Range kHangul[] = {{0x1100, 0x11FF}, {0x302E, 0x302F}, {0x3131, 0x318E}, {0x3200, 0x321E}, {0x3260, 0x327E},
                             {0xA960, 0xA97C}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}, {0xFFA0, 0xFFBE},
                             {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}};
constexpr Range kKana[] = {{0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FD, 0x30FF}, {0x31F0, 0x31FF},
                           {0x32D0, 0x32FE}, {0x3300, 0x3357}, {0xFF66, 0xFF6F}, {0xFF71, 0xFF9D}};
// Kana and Hangul outside the Basic Multilingual Plane.
constexpr Range kKanaSupplementary[] = {{0x1AFF0, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B132, 0x1B132},
                                        {0x1B150, 0x1B152}, {0x1B155, 0x1B155}, {0x1B164, 0x1B167},
                                        {0x1F200, 0x1F200}};
constexpr std::u16string_view kClauseMarks = u".,;:!?\u2026\u3002\uFF0C\u3001\uFF1B\uFF1A\uFF01\uFF1F";

constexpr char16_t kEnDash = 0x2013;
constexpr char16_t kNoBreakSpace = 0x00A0;
constexpr char16_t kFullWidthComma = 0xFF0C;

// The en dash is not in this set. Since it is what replacements are made of, a second pass over
// cleaned text finds nothing to do.
bool isDash(char16_t u) { return u == 0x2014 || u == 0x2015 || u == 0x2E3A || u == 0x2E3B; }
// Line breaks are left out on purpose of the rules: a dash group can then never swallow one and
// join two lines.
bool isDashSpace(char16_t u) {
    return u == 0x0009 || u == 0x0020 || u == 0x00A0 || u == 0x2009 || u == 0x200A || u == 0x202F || u == 0x3000;
}
bool isNoBreakSpace(char16_t u) { return u == 0x00A0 || u == 0x202F; }
bool isLineBreak(char16_t u) { return u == 0x000A || u == 0x000D; }
bool isSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// General category of a unit taken as a scalar; surrogates have none.
int8_t category(char16_t u) { return isSurrogate(u) ? -1 : u_charType(static_cast<UChar32>(u)); }

bool isClauseMark(char16_t u) { return kClauseMarks.find(u) != std::u16string_view::npos; }
bool isDigit(char16_t u) { return category(u) == U_DECIMAL_DIGIT_NUMBER; }
bool isOpen(char16_t u) { return category(u) == U_START_PUNCTUATION; }
bool isInitial(char16_t u) { return category(u) == U_INITIAL_PUNCTUATION; }
bool isFinal(char16_t u) { return category(u) == U_FINAL_PUNCTUATION; }
// Straight quotes have no direction of their own, so opensAt() and closesAt() judge them by their
// neighbours.
bool isQuote(char16_t u) { return u == u'"' || u == u'\'' || isInitial(u) || isFinal(u); }
bool isPunctuation(char16_t u) {
    return isOpen(u) || category(u) == U_END_PUNCTUATION || isQuote(u) || isClauseMark(u);
}
bool isClosing(char16_t u) { return category(u) == U_END_PUNCTUATION || isClauseMark(u); }
bool isAnyPunctuation(char16_t u) {
    switch (category(u)) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
        return true;
    default:
        return false;
    }
}
bool isHangulBMP(char16_t u) { return inRanges(u, kHangul); }
bool isKanaBMP(char16_t u) { return inRanges(u, kKana); }
bool isCJK(char16_t u) {
    return Dashes::isHan(u) || isKanaBMP(u) || isHangulBMP(u) || (u >= 0x3000 && u <= 0x303F) ||
           (u >= 0xFF00 && u <= 0xFFEF);
}

// The unit at i opens a phrase: no space may follow it.
bool opensAt(const Units& s, std::ptrdiff_t i) {
    // The index is signed because replacement() passes j - 1, which is -1 when the group starts
    // the text.
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(s.size())) return false;
    const char16_t u = s[i];
    if (isOpen(u)) return true;
    if (!isQuote(u)) return false;
    if (i == 0) return true;
    const char16_t before = s[i - 1];
    if (Dashes::isJSWhitespace(before) || isOpen(before) || isInitial(before)) return true;
    // CJK text puts no space before an opening quote, so a directed quote right after a CJK
    // character opens as well; a straight one there does not.
    return isInitial(u) && isCJK(before);
}

// The unit at i closes a phrase: no space may precede it.
bool closesAt(const Units& s, std::ptrdiff_t i) {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(s.size())) return false;
    const char16_t u = s[i];
    if (isClosing(u)) return true;
    if (!isQuote(u)) return false;
    if (i + 1 == static_cast<std::ptrdiff_t>(s.size())) return true;
    const char16_t after = s[i + 1];
    if (Dashes::isJSWhitespace(after) || isAnyPunctuation(after)) return true;
    // The mirror case: a directed closing quote needs no space after it when CJK text follows.
    return isFinal(u) && isCJK(after);
}

// The units replacing one dash group: leading spaces [j, k), dashes [k, l), trailing spaces [l, g).
Units replacement(const Units& s, std::size_t j, std::size_t k, std::size_t l, std::size_t g, bool chinese) {
    // The ends of the text act as line breaks, so a dash at the very start follows the line-start
    // rule.
    const char16_t prev = j > 0 ? s[j - 1] : u'\n';
    const char16_t next = g < s.size() ? s[g] : u'\n';
    const bool atLineEnd = g == s.size() || isLineBreak(next);
    const bool unspaced = j == k && l == g;
    const auto anyNoBreak = [&](std::size_t from, std::size_t to) {
        return std::any_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to),
                           isNoBreakSpace);
    };

    // Indentation is kept and the gap after the dash becomes one space: "  —item" gives "  –
    // item". This comes first, so it holds in Chinese text too.
    if (isLineBreak(prev)) {
        Units out = s.substr(j, k - j);
        out += kEnDash;
        if (!atLineEnd) out += u' ';
        return out;
    }
    // "1990—2000" becomes "1990–2000". With spaces around the dash this test fails and the general
    // rules decide.
    if (unspaced && isDigit(prev) && isDigit(next)) return Units(1, kEnDash);
    if (chinese && (Dashes::isHan(prev) || Dashes::isHan(next))) {
        if (atLineEnd) return {};
        // Only a single unspaced dash between non-punctuation stays a dash: 北京—上海 gives 北京–上海. A
        // doubled or spaced one goes on to the comma rule.
        if (unspaced && l - k == 1 && (s[k] == 0x2014 || s[k] == 0x2015) && !isPunctuation(prev) &&
            !isPunctuation(next)) {
            return Units(1, kEnDash);
        }
        const auto opensBefore = static_cast<std::ptrdiff_t>(j) - 1;
        // A comma here would stand beside another clause mark or just inside a bracket or quote,
        // so the group simply vanishes.
        if (closesAt(s, static_cast<std::ptrdiff_t>(g)) || opensAt(s, opensBefore) || isClauseMark(prev)) return {};
        return Units(1, kFullWidthComma);
    }
    Units out;
    // "word—word" gains spaces and becomes "word – word", while no space is put after an opening
    // bracket. A no-break space on this side is kept as U+00A0, even if it was the narrow U+202F.
    if (!opensAt(s, static_cast<std::ptrdiff_t>(j) - 1)) out += anyNoBreak(j, k) ? kNoBreakSpace : u' ';
    out += kEnDash;
    if (!atLineEnd && !closesAt(s, static_cast<std::ptrdiff_t>(g))) out += anyNoBreak(l, g) ? kNoBreakSpace : u' ';
    return out;
}

// Works on bytes to spare dash-free text the conversion. E2 only occurs as a lead byte in valid
// UTF-8, so a match is a whole character, and the i + 2 bound keeps a cut-off tail from being
// read.
bool holdsDash(std::string_view utf8) {
    // U+2014 E2 80 94, U+2015 E2 80 95, U+2E3A E2 B8 BA, U+2E3B E2 B8 BB.
    for (std::size_t i = utf8.find('\xE2'); i != std::string_view::npos && i + 2 < utf8.size();
         i = utf8.find('\xE2', i + 1)) {
        const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
        const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
        if ((b1 == 0x80 && (b2 == 0x94 || b2 == 0x95)) || (b1 == 0xB8 && (b2 == 0xBA || b2 == 0xBB))) return true;
    }
    return false;
}

Units utf16(std::string_view utf8) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The units are copied while s is alive, as the buffer belongs to it.
    return Units(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

std::string utf8(const Units& units) {
    icu::UnicodeString s(reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()));
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

bool Dashes::isJSWhitespace(char16_t u) {
    return (u >= 0x0009 && u <= 0x000D) || u == 0x0020 || u == 0x00A0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// Han characters beyond the Basic Multilingual Plane arrive as surrogate halves, which lie in none
// of the ranges.
bool Dashes::isHan(char16_t u) { return inRanges(u, kHan); }

std::string Dashes::trimJS(std::string_view text) {
    // Every ECMAScript white-space character lies in the Basic Multilingual Plane, so code points do.
    const std::u32string cps = platform::foundation::codePoints(text);
    // The bound must come before the cast, which would cut U+10020 down to U+0020 and take it for
    // a space.
    auto white = [](char32_t c) { return c <= 0xFFFF && isJSWhitespace(static_cast<char16_t>(c)); };
    std::size_t b = 0, e = cps.size();
    while (b < e && white(cps[b])) ++b;
    while (e > b && white(cps[e - 1])) --e;
    if (b == 0 && e == cps.size()) return std::string(text);
    return platform::foundation::utf8(std::u32string_view(cps).substr(b, e - b));
}

bool Dashes::isChinese(std::string_view text, std::optional<std::string_view> lang) {
    std::string tag = trimJS(lang.value_or(std::string_view()));
    // Both separators are accepted: "zh_TW" becomes "zh-tw" and matches "zh" below.
    std::replace(tag.begin(), tag.end(), '_', '-');
    const std::string lower = platform::foundation::lowercased(tag);
    if (!lower.empty() && lower != "auto") {
        for (std::string_view chinese : {"zh", "yue", "cmn"}) {
            if (lower == chinese) return true;
            if (lower.size() > chinese.size() && lower.compare(0, chinese.size(), chinese) == 0) {
                const char after = lower[chinese.size()];
                // The prefix must end at a separator: "zh-hant" is Chinese, but "zha" is not,
                // since a letter follows "zh".
                if (!isAsciiLetterOrDigit(after) && after != '_') return true;
            }
        }
        // Any other explicit tag settles the matter without a look at the text.
        return false;
    }
    for (char32_t c : platform::foundation::codePoints(text)) {
        if (c <= 0xFFFF && (isKanaBMP(static_cast<char16_t>(c)) || isHangulBMP(static_cast<char16_t>(c)))) return false;
        if (c > 0xFFFF && inRanges(c, kKanaSupplementary)) return false;
    }
    // Plain Latin or empty text also ends up here; that changes nothing, as the Chinese rules need
    // a Han character beside the dash.
    return true;
}

std::string Dashes::noEmDash(std::string_view text, std::optional<std::string_view> lang) {
    if (!holdsDash(text)) return std::string(text);
    const Units s = utf16(text);
    const bool chinese = isChinese(text, lang);
    Units out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const char16_t u = s[i];
        if (!isDash(u) && !isDashSpace(u)) {
            out += u;
            ++i;
            continue;
        }
        const std::size_t j = i;
        std::size_t k = j;
        while (k < s.size() && isDashSpace(s[k])) ++k;
        // Spaces that lead to no dash are copied as they are. At least one was read in this case,
        // so i moves forward.
        if (k == s.size() || !isDash(s[k])) {
            out.append(s, j, k - j);
            i = k;
            continue;
        }
        // A run counts as one group however long it is, so "a——b" gets a single replacement.
        std::size_t l = k;
        while (l < s.size() && isDash(s[l])) ++l;
        std::size_t g = l;
        while (g < s.size() && isDashSpace(s[g])) ++g;
        out += replacement(s, j, k, l, g, chinese);
        // The trailing spaces were consumed with the group; resuming at l would copy them a second
        // time.
        i = g;
    }
    return utf8(out);
}

} // namespace murmelo
