#pragma once
// The two halves of byte-level tokenization: every byte stands for one printable character in
// token texts, and text is cut into words by the GPT-2 split pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// written out by hand over ICU's character classes.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tokenizers {

// The character that stands for each byte.
const std::array<char32_t, 256>& byteLevelAlphabet();
// The byte a character stands for, or -1.
int byteOfCharacter(char32_t c);
// UTF-8 text of the characters standing for the bytes.
std::string byteLevelText(std::string_view bytes);
// Bytes of a token text: each character of the alphabet becomes its byte, any other character
// stays as its UTF-8 bytes.
std::string bytesOfByteLevelText(std::string_view tokenText);

// Cuts UTF-8 text into the pattern's words (consecutive, covering the whole text). Invalid bytes
// count as characters of the "other" class.
std::vector<std::string_view> splitWords(std::string_view text);

} // namespace platform::tokenizers
