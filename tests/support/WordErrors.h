#pragma once
// Word error counting for the tests that check recognised speech: lower-cased words without
// punctuation, and the word-level edit distance between two word lists.
#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> words(const std::string& text) {
    std::string cleaned;
    for (char32_t c : platform::foundation::codePoints(platform::foundation::lowercased(text))) {
        cleaned += platform::foundation::isPunctuation(c) ? std::string(" ") : platform::foundation::utf8(c);
    }
    std::istringstream in(cleaned);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace testsupport
