/*
 * Maps bytes to printable characters and back, and cuts text into the words that byte-level BPE
 * works on. The alphabet is computed once, on first use, and the inverse table and the ready-made
 * UTF-8 strings are derived from it, so the directions agree. Word splitting first decodes the
 * text into characters with a class and a byte offset, then walks over them choosing one
 * alternative of the pattern at a time.
 */
#include "Platform/Tokenizers/ByteLevel.h"

#include "Platform/Foundation/Text.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace platform::tokenizers {

namespace {

// Printable bytes stand for themselves; the other 68 get the code points from 256 on, in byte
// order. Byte 0 becomes 256, the blank (32) becomes 288 and byte 0xAD, the last, becomes 323.
std::array<char32_t, 256> makeAlphabet() {
    std::array<char32_t, 256> alphabet{};
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        alphabet[static_cast<size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
    }
    return alphabet;
}

std::array<std::string, 256> makeAlphabetText() {
    std::array<std::string, 256> text;
    const auto& alphabet = byteLevelAlphabet();
    for (size_t b = 0; b < 256; ++b) text[b] = foundation::utf8(alphabet[b]);
    return text;
}

enum class CharClass : uint8_t { letter, number, space, other };

CharClass classify(UChar32 c) {
    // A negative value marks bytes that could not be decoded.
    if (c < 0) return CharClass::other;
    if (c < 0x80) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return CharClass::letter;
        if (c >= '0' && c <= '9') return CharClass::number;
        if (c == ' ' || (c >= '\t' && c <= '\r')) return CharClass::space;
        return CharClass::other;
    }
    uint32_t mask = U_GET_GC_MASK(c);
    if (mask & U_GC_L_MASK) return CharClass::letter;
    if (mask & U_GC_N_MASK) return CharClass::number;
    if (u_isUWhiteSpace(c)) return CharClass::space;
    return CharClass::other;
}

struct Char {
    UChar32 value;
    CharClass cls;
    size_t offset; // byte offset in the text
};

} // namespace

const std::array<char32_t, 256>& byteLevelAlphabet() {
    static const std::array<char32_t, 256> alphabet = makeAlphabet();
    return alphabet;
}

int byteOfCharacter(char32_t c) {
    // The highest code point in the alphabet is 323, hence 324 entries. Characters outside it keep
    // -1, among them the plain blank, which the alphabet writes as 288.
    static const std::array<int16_t, 324> inverse = [] {
        std::array<int16_t, 324> table{};
        table.fill(-1);
        const auto& alphabet = byteLevelAlphabet();
        for (int b = 0; b < 256; ++b) table[alphabet[static_cast<size_t>(b)]] = static_cast<int16_t>(b);
        return table;
    }();
    return c < inverse.size() ? inverse[c] : -1;
}

std::string byteLevelText(std::string_view bytes) {
    static const std::array<std::string, 256> text = makeAlphabetText();
    std::string out;
    // Alphabet characters lie below 0x800 and take at most two UTF-8 bytes, so this capacity is
    // enough.
    out.reserve(bytes.size() * 2);
    for (char b : bytes) out += text[static_cast<uint8_t>(b)];
    return out;
}

std::string bytesOfByteLevelText(std::string_view tokenText) {
    std::string out;
    out.reserve(tokenText.size());
    for (size_t i = 0; i < tokenText.size();) {
        const size_t start = i;
        const auto c = foundation::nextCodePoint(tokenText, i);
        const int byte = c ? byteOfCharacter(*c) : -1;
        if (byte >= 0) {
            out.push_back(static_cast<char>(byte));
        } else {
            // Copies just what nextCodePoint consumed, so characters outside the alphabet and
            // invalid bytes pass through unchanged.
            out.append(tokenText.substr(start, i - start));
        }
    }
    return out;
}

// The words are views into the text, which must outlive them.
std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<Char> chars;
    chars.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const auto c = foundation::nextCodePoint(text, i);
        const UChar32 value = c ? static_cast<UChar32>(*c) : -1;
        chars.push_back({value, classify(value), start});
    }
    const size_t n = chars.size();
    // Index n maps to the end of the text, so the last word needs no special case.
    auto offset = [&](size_t index) { return index < n ? chars[index].offset : text.size(); };
    auto runOf = [&](size_t from, CharClass cls) {
        while (from < n && chars[from].cls == cls) ++from;
        return from;
    };

    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        const Char& c = chars[i];
        // 's 't 'm 'd 're 've 'll
        if (c.value == '\'' && i + 1 < n) {
            // Only lower-case endings after a plain apostrophe count, and they win over the runs
            // below even at the start of a word: 'tis is cut into 't and is.
            UChar32 a = chars[i + 1].value;
            UChar32 b = i + 2 < n ? chars[i + 2].value : 0;
            if (a == 's' || a == 't' || a == 'm' || a == 'd') {
                end = i + 2;
            } else if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) {
                end = i + 3;
            }
        }
        if (end == i) {
            // An optional leading blank, then a run of letters, of numbers or of other characters.
            size_t body = (c.value == ' ' && i + 1 < n) ? i + 1 : i;
            CharClass cls = chars[body].cls;
            // A blank joins the run after it unless that is white space too; two blanks in a row
            // go to the next branch.
            if (cls != CharClass::space && (body == i + 1 || cls == c.cls)) {
                end = runOf(body, cls);
            } else if (c.cls == CharClass::space) {
                // \s+(?!\S): white space that is not followed by a non-space, else all but its last
                // character; a lone space before a non-space is \s+ of one character.
                size_t runEnd = runOf(i, CharClass::space);
                // With two blanks between a and b the run has length 2, so one blank becomes a
                // word and the other is left to start the next word, blank plus b.
                if (runEnd == n || runEnd - i == 1) {
                    end = runEnd;
                } else {
                    end = runEnd - 1;
                }
            } else {
                end = runOf(i, c.cls);
            }
        }
        words.push_back(text.substr(offset(i), offset(end) - offset(i)));
        i = end;
    }
    return words;
}

} // namespace platform::tokenizers
