#pragma once
// Language identification of text (CLD2 underneath).
//
// Thread contract: one recognizer belongs to one thread at a time; separate recognizers share
// nothing and may run concurrently.
#include <optional>
#include <string>
#include <string_view>

namespace platform::naturallanguage {

class LanguageRecognizer {
public:
    // Adds text to what the recognizer has seen (UTF-8; invalid bytes are replaced).
    void processString(std::string_view text);
    // The dominant language of everything processed, as a BCP 47 code ("en", "ja", "zh",
    // "zh-Hant", ...), or absent when it cannot be told.
    std::optional<std::string> dominantLanguage() const;
    // How sure the recognizer is of the dominant language, 0 to 1 (the share of the text it holds);
    // absent when there is none.
    std::optional<double> dominantLanguageProbability() const;
    void reset();

private:
    std::string text_;
};

// The primary language subtag of a code, lower-cased: "zh" for "zh-Hant", "ja" for "ja_JP".
std::string primaryLanguageSubtag(std::string_view code);

} // namespace platform::naturallanguage
