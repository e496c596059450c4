#pragma once
// Unicode normalisation and boundary helpers over ICU (UTF-8 in, UTF-8 out). Invalid UTF-8 is read
// with U+FFFD in place of each bad sequence.
#include <string>
#include <string_view>

namespace platform::foundation {

// Canonical composition (NFC).
std::string normalizedNFC(std::string_view utf8);
// True when both texts have the same canonical decomposition ("é" precomposed or e + U+0301).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

} // namespace platform::foundation
