#pragma once
// Unicode normalisation and boundary helpers over ICU (UTF-8 in, UTF-8 out). Invalid UTF-8 is read
// with U+FFFD in place of each bad sequence.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// Canonical composition (NFC).
std::string normalizedNFC(std::string_view utf8);
// True when both texts have the same canonical decomposition ("é" precomposed or e + U+0301).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// Byte offsets where each word starts: the segments of the word break rules that hold letters,
// digits, kana or ideographs (white space, punctuation and symbols between words are not words).
// The text must be valid UTF-8.
std::vector<std::size_t> wordStarts(std::string_view utf8);

// Byte offsets where each user-perceived character (extended grapheme cluster) starts, followed by
// the text's length. The text must be valid UTF-8.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);

} // namespace platform::foundation
