/*
 * Reduces a language tag to its first part in lower case, and gives nothing unless that part is
 * two or three ASCII letters naming a particular language.
 */
#include "MurmeloCore/Cloud/LanguageCode.h"

#include "Platform/Foundation/Text.h"

#include <algorithm>

namespace murmelo {

namespace fnd = platform::foundation;

std::optional<std::string> CloudLang::shortCode(const std::optional<std::string>& tag) {
    if (!tag) return std::nullopt;
    // Blanks at the ends go; line breaks stay and make the tag no language.
    std::u32string cps = fnd::codePoints(*tag);
    size_t b = 0, e = cps.size();
    while (b < e && fnd::isWhitespace(cps[b])) ++b;
    while (e > b && fnd::isWhitespace(cps[e - 1])) --e;
    std::u32string candidate;
    // Separators before the first letter are skipped, and the next one ends the code: "pt_BR" and
    // "-pt-BR" both give "pt".
    for (size_t i = b; i < e; ++i) {
        if (cps[i] == U'-' || cps[i] == U'_') {
            if (!candidate.empty()) break;
            continue;
        }
        candidate.push_back(cps[i]);
    }
    if (candidate.size() < 2 || candidate.size() > 3) return std::nullopt;
    std::string code;
    for (char32_t c : candidate) {
        // Only ASCII capitals are folded; a letter outside a to z rejects the tag.
        if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
        if (c < U'a' || c > U'z') return std::nullopt;
        code.push_back(static_cast<char>(c));
    }
    if (std::find(noLanguage.begin(), noLanguage.end(), code) != noLanguage.end()) return std::nullopt;
    return code;
}

} // namespace murmelo
