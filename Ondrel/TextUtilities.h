#pragma once
// How compressible a decoded text is: its byte count divided by the byte count of its raw DEFLATE
// form. Repetitive decoder output compresses well and so rates high (the fallback threshold is 2.4).
#include <string_view>
#include <vector>

namespace ondrel {

struct TextUtilities {
    // Token ids as 32-bit little-endian integers, 4 bytes each.
    static float compressionRatio(const std::vector<int>& tokens);
    // The text's UTF-8 bytes; an empty or invalid UTF-8 text rates +infinity.
    static float compressionRatio(std::string_view text);
};

// Forward to the statics above.
float compressionRatio(const std::vector<int>& tokens);
float compressionRatio(std::string_view text);

} // namespace ondrel
