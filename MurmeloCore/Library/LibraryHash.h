#pragma once
// The content hash by which the store recognises a note file the user has not changed.
#include <string>
#include <string_view>

namespace murmelo {

struct LibraryHash {
    // SHA-256 of exactly these bytes, as 64 lower-case hexadecimal digits.
    static std::string sha256Hex(std::string_view bytes);
};

} // namespace murmelo
