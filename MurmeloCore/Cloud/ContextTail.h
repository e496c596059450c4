#pragma once
// The end of the text heard so far, cut to what the next transcription request carries as its
// context. Lengths are UTF-16 code units, as the service counts them.
#include <cstddef>
#include <string>
#include <string_view>

namespace murmelo {

struct ContextTail {
    static constexpr size_t maxUTF16 = 600;

    static std::string trim(std::string_view text, size_t maxUTF16);
    static size_t utf16Length(std::string_view utf8);
};

} // namespace murmelo
