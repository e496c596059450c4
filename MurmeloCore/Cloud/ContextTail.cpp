/*
 * Keeps the end of a text within a budget of UTF-16 units. trim returns the trimmed text if it
 * fits, else as many whole words from the end as fit, else whole characters of the end.
 */
#include "MurmeloCore/Cloud/ContextTail.h"

#include "MurmeloCore/Cloud/FollowUp.h"
#include "Platform/Foundation/Text.h"

namespace murmelo {

namespace fnd = platform::foundation;

size_t ContextTail::utf16Length(std::string_view utf8) {
    size_t units = 0;
    size_t offset = 0;
    while (offset < utf8.size()) {
        auto c = fnd::nextCodePoint(utf8, offset);
        units += c && *c > 0xFFFF ? 2 : 1; // an invalid sequence stands for one U+FFFD
    }
    return units;
}

std::string ContextTail::trim(std::string_view text, size_t maxUTF16) {
    const std::string whole = fnd::trimmed(text);
    if (utf16Length(whole) <= maxUTF16) return whole;

    // Whole words from the end, one space between them.
    const auto words = FollowUp::words(whole);
    size_t first = words.size();
    size_t units = 0;
    while (first > 0) {
        // The space is charged to every word but the last. With a budget of 11, "alpha beta gamma"
        // takes 5 for "gamma" and 5 for " beta"; " alpha" would make 16, so "beta gamma" remains.
        const size_t add = utf16Length(words[first - 1]) + (first == words.size() ? 0 : 1);
        if (units + add > maxUTF16) break;
        units += add;
        --first;
    }
    std::string tail;
    for (size_t i = first; i < words.size(); ++i) {
        if (i > first) tail += ' ';
        tail += words[i];
    }
    if (!tail.empty()) return tail;

    // Not even the last word fits: whole characters from the end.
    const auto characters = fnd::graphemeClusters(whole);
    first = characters.size();
    units = 0;
    // Stops before a character that would overrun, so the result can be empty when even the last
    // one is too long.
    while (first > 0 && units + utf16Length(characters[first - 1]) <= maxUTF16) {
        units += utf16Length(characters[first - 1]);
        --first;
    }
    for (size_t i = first; i < characters.size(); ++i) tail += characters[i];
    return tail;
}

} // namespace murmelo
