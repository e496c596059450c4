#pragma once
// UTF-8 ⇄ UTF-16 for the rules that count UTF-16 units (the unit the page measures text in).
// Invalid UTF-8 reads as U+FFFD; an unpaired surrogate writes as U+FFFD.
#include <string>
#include <string_view>

namespace murmelo::utf16 {

std::u16string from(std::string_view utf8);
std::string to(std::u16string_view units);

} // namespace murmelo::utf16
