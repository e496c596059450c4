/*
 * Holds the table of language pairs with their repositories and decides whether a recognizer's
 * guess is good enough to name a text's language. The table is built once, and find and codes both
 * read it through pairs(). Language comparison and code mapping are left to TranslationPlan, so a
 * lookup here agrees with the way rows are planned there.
 */
#include "MurmeloCore/Translation/TranslationCatalogue.h"

#include "MurmeloCore/Shared/Settings.h"
#include "MurmeloCore/Translation/TranslationPlan.h"
#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <cmath>

namespace murmelo {

namespace {

std::vector<TranslationCatalogue::Pair> makePairs() {
    // English to and from each of these; the hub names Chinese "zh".
    const std::vector<std::pair<std::string, std::string>> both = {
        {"ar", "ar"}, {"de", "de"}, {"es", "es"}, {"fi", "fi"}, {"fr", "fr"}, {"it", "it"},
        {"nl", "nl"}, {"ru", "ru"}, {"sv", "sv"}, {"uk", "uk"}, {"zh-Hans", "zh"}};
    // These go in one direction only: find("ja", "en") has an entry, find("en", "ja") gives none.
    const std::vector<std::pair<std::string, std::string>> intoEnglish = {{"ja", "ja"}, {"ko", "ko"}, {"pl", "pl"}};
    std::vector<TranslationCatalogue::Pair> out;
    for (const auto& [code, hub] : both) {
        // The page code goes into the pair and the hub's code into the repository name, so Chinese
        // is "zh-Hans" as a target but ends in "en-zh" as a repository.
        out.push_back({"en", code, "Helsinki-NLP/opus-mt-en-" + hub});
        out.push_back({code, "en", "Helsinki-NLP/opus-mt-" + hub + "-en"});
    }
    for (const auto& [code, hub] : intoEnglish) out.push_back({code, "en", "Helsinki-NLP/opus-mt-" + hub + "-en"});
    return out;
}

} // namespace

const std::vector<TranslationCatalogue::Pair>& TranslationCatalogue::pairs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Pair> table = makePairs();
    return table;
}

std::optional<TranslationCatalogue::Pair> TranslationCatalogue::find(std::string_view source, std::string_view target) {
    for (const auto& pair : pairs()) {
        if (TranslationPlan::isSame(source, pair.source) && TranslationPlan::isSame(target, pair.target)) return pair;
    }
    return std::nullopt;
}

std::vector<std::string> TranslationCatalogue::codes() {
    std::vector<std::string> out;
    for (const auto& pair : pairs()) {
        for (const auto* code : {&pair.source, &pair.target}) {
            if (std::find(out.begin(), out.end(), *code) == out.end()) out.push_back(*code);
        }
    }
    return out;
}

std::optional<std::string> TranslationDetection::language(std::string_view text, const std::optional<std::string>& dominant,
                                                          std::optional<double> probability) {
    if (!dominant || dominant->empty() || *dominant == "und") return std::nullopt;
    // NaN needs its own test: NaN < 0.6 is false, so it would otherwise pass as probable enough.
    if (!probability || std::isnan(*probability) || *probability < minimumProbability) return std::nullopt;
    size_t words = 0;
    bool inWord = false;
    for (char32_t c : platform::foundation::codePoints(text)) {
        const bool space = platform::foundation::isWhitespaceOrNewline(c);
        // A word is counted where a non-space follows a space or the start, so runs of spaces add
        // nothing.
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    // Both conditions must hold to refuse: a lone "Hello" (5 characters) is refused, while "Hi
    // you" (two words) and a single word of 6 characters go on.
    if (words <= 1 && platform::foundation::graphemeCount(text) <= 5) return std::nullopt;
    if (!Settings::isLanguageTag(*dominant)) return std::nullopt;
    return TranslationPlan::whisperToLocale(*dominant);
}

} // namespace murmelo
