#pragma once
// Unicode text helpers over ICU. All strings are UTF-8.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// The code point starting at byte `offset` of UTF-8 text; `offset` moves past it. An invalid
// sequence gives nothing and moves past the bytes that form it (at least one). `offset` must be
// below the text's size. Every UTF-8 decoding loop of the project builds on this one step.
std::optional<char32_t> nextCodePoint(std::string_view utf8, size_t& offset);
// Code points of UTF-8 text; invalid sequences become U+FFFD.
std::u32string codePoints(std::string_view utf8);
std::string utf8(std::u32string_view codePoints);
std::string utf8(char32_t codePoint);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// User-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemeClusters(std::string_view utf8);
size_t graphemeCount(std::string_view utf8);

std::string lowercased(std::string_view utf8, const char* locale = "");
std::string uppercased(std::string_view utf8, const char* locale = "");

// Unicode general categories.
bool isPunctuation(char32_t c);    // P*
bool isWhitespace(char32_t c);     // Zs and tab (no line breaks)
bool isWhitespaceOrNewline(char32_t c);
bool isLetter(char32_t c);
bool isMark(char32_t c);        // M*
bool isDigit(char32_t c);

// Drops white space and line breaks at both ends.
std::string trimmed(std::string_view utf8);

} // namespace platform::foundation
