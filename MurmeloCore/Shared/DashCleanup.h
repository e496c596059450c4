#pragma once
// Dash clean-up of transcript text: every em dash, horizontal bar, two-em and three-em dash, with
// the spaces around it, becomes what suits its neighbours (a spaced en dash in running text, a bare
// en dash between digits, "– " at a line start, and next to Han characters in Chinese text a
// full-width comma, an en dash or nothing). The rules look at single UTF-16 units; texts are UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct Dashes {
    // The cleaned text; a text without any dash comes back unchanged.
    static std::string noEmDash(std::string_view text, std::optional<std::string_view> lang = std::nullopt);
    // The text without ECMAScript white space at either end.
    static std::string trimJS(std::string_view text);
    // ECMAScript white space and line terminators.
    static bool isJSWhitespace(char16_t unit);
    // Whether the Chinese rules apply: a Chinese tag ("zh", "yue", "cmn" and their subtags), or, with
    // no tag, an empty one or "auto", a text that shows no kana or Hangul.
    static bool isChinese(std::string_view text, std::optional<std::string_view> lang);
    static bool isHan(char16_t unit);
};

} // namespace murmelo
