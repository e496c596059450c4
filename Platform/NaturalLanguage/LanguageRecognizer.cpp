/*
 * Gathers text over several processString() calls and has CLD2 detect the language of everything
 * gathered. Nothing is cached: each query runs the detection again on text_, so answers can change
 * as text arrives, until reset() empties it. A separate helper reduces a language code to its
 * first part.
 */
#include "Platform/NaturalLanguage/LanguageRecognizer.h"

#include "Platform/Foundation/Text.h"

#include <cstdio> // the CLD2 header uses FILE without including it
#include <cld2/public/compact_lang_det.h>

#include <climits>

namespace platform::naturallanguage {

void LanguageRecognizer::processString(std::string_view text) {
    // The line break keeps the last word of one piece from merging with the first word of the
    // next.
    if (!text_.empty()) text_ += '\n';
    text_ += foundation::validUtf8(text);
}

namespace {

struct Summary {
    CLD2::Language language = CLD2::UNKNOWN_LANGUAGE;
    int percent = 0;
};

std::optional<Summary> summarise(const std::string& text) {
    // CLD2 takes the length as an int, so longer text is refused before the cast.
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    // The summary form answers "unknown" where the plain form would default to English.
    CLD2::Language top3[3];
    int percent3[3];
    double scores3[3];
    int textBytes = 0;
    bool reliable = false;
    CLD2::Language language = CLD2::ExtDetectLanguageSummary(
        text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, /*cld_hints=*/nullptr, /*flags=*/0, top3,
        percent3, scores3, /*resultchunkvector=*/nullptr, &textBytes, &reliable);
    // The percentage belongs to top3[0]; if the summary names another language, 0 is reported
    // instead of a share that is not its own.
    return Summary{language, language == top3[0] ? percent3[0] : 0};
}

} // namespace

std::optional<double> LanguageRecognizer::dominantLanguageProbability() const {
    // Also guards the dereference below: a language is found only if summarise() returned a value
    // for this same text.
    if (!dominantLanguage()) return std::nullopt;
    auto summary = summarise(text_);
    return double(summary->percent) / 100.0;
}

std::optional<std::string> LanguageRecognizer::dominantLanguage() const {
    auto summary = summarise(text_);
    if (!summary) return std::nullopt;
    const CLD2::Language language = summary->language;
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
    const char* code = CLD2::LanguageCode(language);
    if (!code || !*code || std::string_view(code) == "un" || std::string_view(code) == "xxx") return std::nullopt;
    return std::string(code);
}

void LanguageRecognizer::reset() { text_.clear(); }

std::string primaryLanguageSubtag(std::string_view code) {
    // Without a separator the whole code is kept: "EN_us" gives "en", "FR" gives "fr".
    std::string_view primary = code.substr(0, code.find_first_of("-_"));
    std::string out(primary);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace platform::naturallanguage
