/*
 * Checks the language recognizer: text goes in through processString, the dominant language and
 * its probability are read afterwards, and reset brings the object back to having no answer. In
 * the table, tags are cut to their primary subtag before the comparison, so a row does not depend
 * on the script or region that the recognizer may add.
 */
#include "Platform/NaturalLanguage/LanguageRecognizer.h"

#include <gtest/gtest.h>

using platform::naturallanguage::LanguageRecognizer;
using platform::naturallanguage::primaryLanguageSubtag;

TEST(LanguageRecognizer, TellsTheDominantLanguage) {
    struct Case {
        std::string text;
        std::optional<std::string> primary;
    };
    const std::vector<Case> cases = {
        {"The weather is lovely today and we are going for a walk in the park.", "en"},
        {"我们今天去公园散步，天气很好。", "zh"},
        {"這是繁體中文的句子，我們今天去公園。", "zh"},
        {"今日はいい天気ですね。公園を散歩しましょう。", "ja"},
        {"สวัสดีครับ วันนี้อากาศดีมาก", "th"},
        {"ສະບາຍດີ", "lo"},
        {"", std::nullopt},
        {"123 456", std::nullopt},
    };
    for (const Case& c : cases) {
        LanguageRecognizer recognizer;
        recognizer.processString(c.text);
        auto language = recognizer.dominantLanguage();
        // No answer is an empty optional, not an empty string: text without letters, such as "123
        // 456", must give nullopt just as "" does.
        EXPECT_EQ(language ? std::optional(primaryLanguageSubtag(*language)) : std::nullopt, c.primary) << c.text;
    }
    // Invalid bytes are tolerated.
    LanguageRecognizer recognizer;
    // The byte \xFF never occurs in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise swallow any following hex digit.
    recognizer.processString("The weather is lovely \xFF today and we are going for a walk in the park.");
    EXPECT_EQ(recognizer.dominantLanguage(), "en");
    recognizer.reset();
    EXPECT_EQ(recognizer.dominantLanguage(), std::nullopt);
}

TEST(LanguageRecognizer, ProbabilityOfTheDominantLanguage) {
    LanguageRecognizer recognizer;
    EXPECT_EQ(recognizer.dominantLanguageProbability(), std::nullopt);
    recognizer.processString("The weather is lovely today and we are going for a walk in the park.");
    ASSERT_TRUE(recognizer.dominantLanguageProbability());
    EXPECT_GE(*recognizer.dominantLanguageProbability(), 0.9);
    // Half English, half German: the dominant language holds only part of the text.
    recognizer.reset();
    // The bounds are wide because either language may win; they only require that neither takes
    // nearly the whole probability.
    recognizer.processString("The weather is lovely today and we are going for a walk in the park. "
                             "Das Wetter ist heute sehr schön und wir gehen im Park spazieren und essen Kuchen.");
    ASSERT_TRUE(recognizer.dominantLanguageProbability());
    EXPECT_LT(*recognizer.dominantLanguageProbability(), 0.8);
    EXPECT_GT(*recognizer.dominantLanguageProbability(), 0.2);
    recognizer.reset();
    recognizer.processString("123 456");
    EXPECT_EQ(recognizer.dominantLanguageProbability(), std::nullopt);
}

TEST(LanguageRecognizer, PrimarySubtag) {
    // Both '-' and '_' end the subtag, letters are lowered, and a three-letter code stays whole.
    EXPECT_EQ(primaryLanguageSubtag("zh-Hant"), "zh");
    EXPECT_EQ(primaryLanguageSubtag("ja_JP"), "ja");
    EXPECT_EQ(primaryLanguageSubtag("EN"), "en");
    EXPECT_EQ(primaryLanguageSubtag("yue"), "yue");
    EXPECT_EQ(primaryLanguageSubtag(""), "");
}
