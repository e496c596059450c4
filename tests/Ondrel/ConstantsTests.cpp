/*
 * Pins the fixed tables and limits in Constants to literal values, so that an accidental edit of
 * the language names, codes, sizes or punctuation sets fails a test. Language lookups go from a
 * lower-case English name to a code, and the separate set of codes is checked on its own.
 */
#include "Ondrel/Core/Constants.h"
#include "Platform/Foundation/Text.h"

#include <gtest/gtest.h>

using ondrel::Constants;

TEST(Constants, LanguageTable) {
    const auto& languages = Constants::languages();
    // There are more names than codes because aliases share one: "chinese" and "mandarin" both
    // give "zh", "moldovan" and "moldavian" both give "ro".
    EXPECT_EQ(languages.size(), 112u);
    EXPECT_EQ(Constants::languageCodes().size(), 100u);
    struct Case { const char* name; const char* code; };
    for (auto c : {Case{"english", "en"}, Case{"chinese", "zh"}, Case{"mandarin", "zh"}, Case{"hawaiian", "haw"},
                   Case{"cantonese", "yue"}, Case{"javanese", "jw"}, Case{"haitian creole", "ht"},
                   Case{"haitian", "ht"}, Case{"moldovan", "ro"}, Case{"moldavian", "ro"}, Case{"castilian", "es"},
                   Case{"burmese", "my"}, Case{"myanmar", "my"}, Case{"valencian", "ca"}, Case{"flemish", "nl"},
                   Case{"letzeburgesch", "lb"}, Case{"pushto", "ps"}, Case{"panjabi", "pa"}, Case{"sinhalese", "si"},
                   Case{"nynorsk", "nn"}, Case{"norwegian", "no"}}) {
        auto found = languages.find(c.name);
        ASSERT_NE(found, languages.end()) << c.name;
        EXPECT_EQ(found->second, c.code) << c.name;
    }
    // Lookup is by exact text, so a capital letter or an underscore in place of the space finds
    // nothing.
    EXPECT_EQ(languages.count("English"), 0u);
    EXPECT_EQ(languages.count("haitian_creole"), 0u);
    for (const char* code : {"en", "zh", "haw", "yue", "jw", "ht"}) EXPECT_EQ(Constants::languageCodes().count(code), 1u);
    EXPECT_EQ(Constants::languageCodes().count("english"), 0u);
    // Javanese is listed under "jw" in both tables, so "jv" has to stay unknown.
    EXPECT_EQ(Constants::languageCodes().count("jv"), 0u);
}

TEST(Constants, LimitsAndPunctuation) {
    EXPECT_EQ(Constants::defaultWindowSamples, 30 * 16000);
    EXPECT_EQ(Constants::maxTokenContext, 224);
    EXPECT_EQ(Constants::defaultAudioReadFrameSize, 1323000u);
    EXPECT_EQ(Constants::defaultLanguageCode, "en");
    EXPECT_EQ(Constants::defaultRemoteConfigName, "config.json");
    using platform::foundation::codePoints;
    // Comparing code points makes order and count part of the check, and keeps look-alikes apart,
    // such as the straight quote 0x22 and the curly 0x201C.
    EXPECT_EQ(codePoints(Constants::defaultPrependPunctuations),
              (std::u32string{0x22, 0x27, 0x201C, 0xA1, 0xBF, 0x28, 0x5B, 0x7B, 0x2D}));
    EXPECT_EQ(codePoints(Constants::defaultAppendPunctuations),
              (std::u32string{0x22, 0x27, 0x2E, 0x3002, 0x2C, 0xFF0C, 0x21, 0xFF01, 0x3F, 0xFF1F, 0x3A, 0xFF1A, 0x201D,
                              0x29, 0x5D, 0x7D, 0x3001}));
    // This one is a set, so only membership matters, not order.
    EXPECT_EQ(Constants::specialTokenCharacters(), (std::set<char32_t>{U'<', U'|', U'>'}));
}
