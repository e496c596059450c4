/*
 * Cleans recognised text, picks a language, and prepares samples as a WAV or at a raised level.
 * The functions are independent and keep no state between calls except the compiled patterns
 * inside clean. The text rules run in a fixed order: markers are cut out first, and what remains
 * is then compared with lists of known filler phrases.
 */
#include "MurmeloCore/Live/WhisperEngineRules.h"

#include "Platform/Foundation/Text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace murmelo::WhisperEngineRules {

namespace {

// Compiled once; a pattern is shared by threads, each call makes its own matcher.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    // Thrown while a static in clean is being initialised, this leaves the static unset, so the
    // next call compiles again.
    if (U_FAILURE(status)) throw std::logic_error(std::string("bad pattern ") + pattern + ": " + u_errorName(status));
    return compiled;
}

// When ICU reports a failure the text comes back unchanged, so a clean-up step is skipped rather
// than the words lost. ICU gives "$" and the backslash a special meaning in the replacement.
icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text, const char* replacement) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    return U_FAILURE(status) ? text : out;
}

// Compared with the start of the lower-cased text, so an entry containing a capital letter would
// never match.
constexpr std::array<std::string_view, 9> creditPhrases = {
    "продолжение следует", "субтитры", "редактор субтитров", "спасибо за просмотр", "подписывайтесь на канал",
    "thank you for watching", "thanks for watching", "subtitles by", "please subscribe",
};
// These must equal the whole lower-cased text, so "You" is dropped but "you know" stays.
constexpr std::array<std::string_view, 5> aloneNothing = {"you", "you.", ".", "...", "…"};
constexpr size_t creditLengthLimit = 79; // user-perceived characters

constexpr size_t maxWavSamples = 480'000; // 30 s

// Least significant byte first, as WAV requires: 16000 is 0x3E80 and goes out as 80 3E 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// The array of five counts the literal's closing null, which is not written; a tag of another
// length does not compile.
void putTag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

std::string clean(std::string_view text) {
    static const auto specialTokens = compile(R"(<\|[^|]*\|>)");
    static const auto notes = compile(R"(\*[^*\n]{1,40}\*|\[[^\]\n]{1,40}\]|\(\s*[\p{Ll}\s]{1,30}\s*\))");
    static const auto spaces = compile(R"(\s+)");

    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // Special tokens vanish without a gap, while a note becomes a space so that the words on
    // either side of it do not run together. White space is collapsed last because the notes leave
    // extra spaces behind.
    u = replaceAll(*specialTokens, u, "");
    u = replaceAll(*notes, u, " ");
    u = replaceAll(*spaces, u, " ");
    std::string joined;
    u.toUTF8String(joined);
    std::string trimmed = platform::foundation::trimmed(joined);
    const std::string lower = platform::foundation::lowercased(trimmed);

    const bool credit = std::any_of(creditPhrases.begin(), creditPhrases.end(),
                                    [&](std::string_view phrase) { return lower.starts_with(phrase); });
    // The phrase only has to open the text, so the length limit keeps a long passage that merely
    // begins with, say, "subtitles by". The count is in graphemes, because bytes would count each
    // Cyrillic letter twice.
    if (credit && platform::foundation::graphemeCount(trimmed) <= creditLengthLimit) return {};
    if (std::find(aloneNothing.begin(), aloneNothing.end(), lower) != aloneNothing.end()) return {};
    return trimmed;
}

std::string chooseLanguage(const std::vector<std::string>& languages, const std::map<std::string, float>& probabilities) {
    if (languages.empty()) return "en";
    auto probability = [&](const std::string& code) {
        auto found = probabilities.find(code);
        return found == probabilities.end() ? 0.0f : found->second;
    };
    std::string chosen = languages.front();
    float best = probability(chosen);
    for (size_t i = 1; i < languages.size(); ++i) {
        const float p = probability(languages[i]);
        // On a tie the earlier language stays, so the order of the list is the user's preference
        // when the map is empty or gives equal values.
        if (p > best) {
            chosen = languages[i];
            best = p;
        }
    }
    return chosen;
}

std::vector<uint8_t> wav(std::span<const float> samples) {
    // Longer input loses its beginning, not its end; shorter input is kept whole, and empty input
    // yields a bare header.
    const auto kept = samples.last(std::min(samples.size(), maxWavSamples));
    const uint32_t dataBytes = uint32_t(2 * kept.size());
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    putTag(out, "RIFF");
    // The RIFF size leaves out the tag and the size field themselves: 44 header bytes minus 8 is
    // 36.
    put32(out, dataBytes + 36);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);      // PCM
    put16(out, 1);      // one channel
    put32(out, 16000);  // sample rate
    put32(out, 32000);  // bytes per second
    put16(out, 2);      // block alignment
    put16(out, 16);     // bits per sample
    putTag(out, "data");
    put32(out, dataBytes);
    // Scaling by 32767 on both sides keeps -32768 out of the result; the fraction is cut off, so
    // 0.5 becomes 16383.
    for (float x : kept) {
        // Converting NaN to an integer is undefined; it carries no sound.
        const int16_t value = std::isnan(x) ? 0 : x >= 1.0f ? 32767 : int16_t(std::max(x, -1.0f) * 32767.0f);
        put16(out, uint16_t(value));
    }
    return out;
}

std::vector<float> normalized(std::span<const float> samples) {
    float peak = 0;
    // A NaN never becomes the peak, because the comparison inside std::max is false for it.
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    std::vector<float> out(samples.begin(), samples.end());
    if (peak > 0 && peak < 0.5f) {
        // A peak of 0.1 gets a gain of 5 and reaches 0.5; a peak of 0.01 would need 50, is held to
        // 20 and reaches 0.2, which limits how far faint noise is raised.
        const float gain = std::min(0.5f / peak, 20.0f);
        for (float& x : out) x *= gain;
    }
    return out;
}

} // namespace murmelo::WhisperEngineRules
