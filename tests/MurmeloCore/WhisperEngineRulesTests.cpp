// The local engine's plain rules: clean-up of recognised text, the language choice among the
// allowed languages, the WAV bytes for language detection and peak normalisation.
#include "MurmeloCore/Live/WhisperEngineRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace murmelo;
namespace Rules = murmelo::WhisperEngineRules;

// The table pins the borders of the clean-up. A bracketed note of 40 characters goes and one of 41
// stays, and round brackets go only around lower-case letters and spaces, so "(Applause)"
// survives. The credit-line limit counts characters, not bytes: the Russian phrase plus 59 letters
// is 79 characters but 96 bytes in UTF-8, and it is still dropped.
TEST(WhisperEngineRules, CleanTable) {
    const std::string longTail(70, 'a');
    const struct {
        std::string text;
        std::string cleaned;
    } cases[] = {
        {"<|startoftranscript|>Hello [MUSIC] world  ", "Hello world"},
        {"<|en|><|transcribe|> a<|notimestamps|>b ", "ab"},
        {"<|not closed", "<|not closed"},
        {"(applause)", ""},
        {"( laughs  softly )", ""},
        {"(Applause)", "(Applause)"},
        {"(смех) да", "да"},                         // lower-case letters of any script
        {"(applause 2)", "(applause 2)"},            // digits are no lower-case letters
        {"a *door slams* b", "a b"},
        {"a **b", "a **b"},
        {"[" + std::string(40, 'x') + "] kept", "kept"},
        {"[" + std::string(41, 'x') + "]", "[" + std::string(41, 'x') + "]"},
        {"[split\nnote] x", "[split note] x"},       // no line break inside a note
        {"  one\n\ttwo   three ", "one two three"},
        {"Thanks for watching!", ""},
        {"THANK YOU FOR WATCHING", ""},
        {"please subscribe to my channel", ""},
        {"Subtitles by the community", ""},
        {"Спасибо за просмотр!", ""},
        {"Продолжение следует...", ""},
        {"Субтитры сделал DimaTorzok", ""},
        {"Редактор субтитров А.Синецкая", ""},
        {"Подписывайтесь на канал", ""},
        // 79 characters are still a credit line; 80 hold real speech after it.
        {"Thanks for watching " + std::string(59, 'a'), ""},
        {"Thanks for watching " + std::string(60, 'a'), "Thanks for watching " + std::string(60, 'a')},
        {"Спасибо за просмотр " + std::string(59, 'a'), ""},
        {"Спасибо за просмотр " + std::string(60, 'a'), "Спасибо за просмотр " + std::string(60, 'a')},
        {"We said thanks for watching", "We said thanks for watching"},
        {" you. ", ""},
        {"You", ""},
        {"...", ""},
        {"…", ""},
        {".", ""},
        {"You know", "You know"},
        {"you you", "you you"},
        {"[MUSIC]", ""},
        {"", ""},
    };
    // The raw text is streamed into the message because the table has no case names.
    for (const auto& c : cases) EXPECT_EQ(Rules::clean(c.text), c.cleaned) << c.text;
}

// A language outside the allowed list cannot win, however likely: with ru and en allowed, de at
// 0.9 still gives ru, the first in the list. An empty list gives en even when de stands at 1.0.
TEST(WhisperEngineRules, LanguageChoiceAmongTheAllowed) {
    using Probabilities = std::map<std::string, float>;
    const struct {
        std::vector<std::string> languages;
        Probabilities probabilities;
        std::string chosen;
    } cases[] = {
        {{"ru", "en"}, {{"en", 0.7f}, {"ru", 0.2f}, {"de", 0.05f}}, "en"},
        {{"ru", "en"}, {{"de", 0.9f}}, "ru"},
        {{"ru", "en"}, {}, "ru"},
        {{"en", "ru"}, {{"en", 0.4f}, {"ru", 0.4f}}, "en"}, // ties keep the earlier
        {{"de", "en", "ru"}, {{"en", 0.3f}, {"ru", 0.5f}, {"de", 0.1f}}, "ru"},
        {{"de"}, {{"en", 1.0f}}, "de"},
        {{}, {{"de", 1.0f}}, "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::chooseLanguage(c.languages, c.probabilities), c.chosen);
}

namespace {
// Reads four little-endian bytes. They are widened before the shift, since a byte of 128 or more
// moved by 24 bits would not fit a signed int.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// The cast to a signed type turns the upper half of the range into negative samples.
int16_t i16(const std::vector<uint8_t>& b, size_t at) {
    return int16_t(uint16_t(b[at]) | uint16_t(b[at + 1]) << 8);
}
} // namespace

TEST(WhisperEngineRules, WavHeaderAndSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> samples = {1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 1.5f, -2.0f, nan, inf, -inf};
    const auto bytes = Rules::wav(samples);
    // 56 is the file size less the first 8 bytes, 0x3e80 is 16000 frames per second and 0x7d00 is
    // 32000 bytes per second, from one channel of 2-byte samples.
    const std::vector<uint8_t> header = {
        'R', 'I', 'F', 'F', 56, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
        0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 20, 0, 0, 0};
    // 44 header bytes plus 10 samples of 2 bytes. A shorter result must stop the test, as the
    // reads below index into it.
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), header);
    // Values are clamped to the range -1 to 1, scaled by 32767 and cut towards zero, so 0.5 gives
    // 16383.5 and then 16383. NaN becomes silence and the infinities become full scale.
    const int16_t expected[] = {32767, -32767, 16383, -16383, 0, 32767, -32767, 0, 32767, -32767};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(i16(bytes, 44 + 2 * i), expected[i]) << i;

    // Only the last 30 s.
    std::vector<float> forty(640000, 0.0f);
    // 40 s at 16 kHz lose their first 10 s, so sample 160000 has to come out first, as 0.25 *
    // 32767 = 8191.75, cut to 8191.
    forty[160000] = 0.25f;
    const auto long_ = Rules::wav(forty);
    EXPECT_EQ(u32(long_, 40), 960000u);
    EXPECT_EQ(u32(long_, 4), 960036u);
    EXPECT_EQ(long_.size(), 960044u);
    EXPECT_EQ(i16(long_, 44), 8191);

    const auto empty = Rules::wav({});
    EXPECT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32(empty, 40), 0u);
}

// The gain lifts the peak to 0.5 but stops at 20: a peak of 0.25 is doubled, while 0.01 would need
// 50 and gets 20. The sign does not matter, louder input is not turned down, and silence keeps a
// gain of 1.
TEST(WhisperEngineRules, PeakNormalisation) {
    const struct {
        float peak;
        float gain;
    } cases[] = {{0.01f, 20.0f}, {0.25f, 2.0f}, {-0.1f, 5.0f}, {0.6f, 1.0f}, {0.5f, 1.0f}, {0.0f, 1.0f}};
    for (const auto& c : cases) {
        const std::vector<float> samples = {c.peak, c.peak / 2, 0.0f};
        const auto out = Rules::normalized(samples);
        ASSERT_EQ(out.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], samples[i] * c.gain) << c.peak;
    }
    EXPECT_TRUE(Rules::normalized({}).empty());
}
