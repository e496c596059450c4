/*
 * Checks how a language tag is reduced to a short lowercase code. White space at the ends goes,
 * the tag is split at hyphens and underscores, and the first non-empty piece decides alone, so
 * region and script never matter.
 */
#include "MurmeloCore/Cloud/LanguageCode.h"

#include <gtest/gtest.h>

using namespace murmelo;

TEST(CloudLang, ShortCodes) {
    // A piece of the wrong length, with a digit or with non-ASCII letters gives no code, and
    // neither do und, mul, zxx and mis.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> table = {
        {"en-US", "en"},
        {"pt_BR", "pt"},
        {"  RU-ru\t", "ru"},
        {"\u3000de\u00A0", "de"},       // Unicode space separators at the ends
        {"zh-Hant-TW", "zh"},
        {"yue-Hant-HK", "yue"},
        {"--fr", "fr"},                 // empty pieces dropped
        {"und", std::nullopt},
        {"MUL", std::nullopt},
        {"zxx-US", std::nullopt},
        {"mis", std::nullopt},
        {"english", std::nullopt},
        {"e", std::nullopt},
        {"e1-US", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"en\n", std::nullopt},         // line breaks are not trimmed
        {"ру", std::nullopt},           // Cyrillic letters are no ISO code
        {"日本", std::nullopt},
        {"😀-US", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [tag, code] : table) {
        EXPECT_EQ(CloudLang::shortCode(tag), code) << tag.value_or("<absent>");
    }
}
