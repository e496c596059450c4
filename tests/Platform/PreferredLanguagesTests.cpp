/*
 * Gives preferredLanguages a reader over a small map instead of the real environment, and expects
 * a list of language tags, best first.
 */
#include "Platform/Foundation/PreferredLanguages.h"

#include <gtest/gtest.h>

#include <map>

using platform::foundation::preferredLanguages;

TEST(PreferredLanguages, FromTheLocaleVariables) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::vector<std::string> languages;
    };
    // In the third row the repeated pt_BR is dropped, LANG adds de-DE after the LANGUAGE entries,
    // and its encoding suffix is cut off.
    const Case cases[] = {
        {{}, {}},
        {{{"LANG", "ru_RU.UTF-8"}}, {"ru-RU"}},
        {{{"LANGUAGE", "pt_BR:en:pt_BR"}, {"LANG", "de_DE.UTF-8"}}, {"pt-BR", "en", "de-DE"}},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "sr_RS@latin"}, {"LANG", "en_US"}}, {"sr-RS"}},
        {{{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, {}}, // LC_ALL wins, and C names no language
        {{{"LC_ALL", "uk_UA.UTF-8"}, {"LC_MESSAGES", "ru_RU"}}, {"uk-UA"}},
        {{{"LANGUAGE", "::fr"}, {"LANG", "POSIX"}}, {"fr"}},
    };
    for (const auto& c : cases) {
        auto reader = [&](const char* name) -> const char* {
            auto found = c.env.find(name);
            // An unset variable is a null pointer, as with getenv, while one set to "" yields an
            // empty string; the table covers both.
            return found == c.env.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(preferredLanguages(reader), c.languages) << ::testing::PrintToString(c.env);
    }
}
