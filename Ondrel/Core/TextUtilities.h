#pragma once
// How compressible a decoded text is: its byte count divided by the byte count of its raw DEFLATE
// form. Repetitive decoder output compresses well and so rates high (the fallback threshold is 2.4).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct TextUtilities {
    // Token ids as 32-bit little-endian integers, 4 bytes each (ids always fit in 32 bits; one that
    // does not keeps its low 32 bits).
    static float compressionRatio(const std::vector<int64_t>& tokens);
    // The text's UTF-8 bytes; an empty or invalid UTF-8 text rates +infinity.
    static float compressionRatio(std::string_view text);
};

// Forward to the statics above.
float compressionRatio(const std::vector<int64_t>& tokens);
float compressionRatio(std::string_view text);

// The value with `places` digits after the decimal point ("%.2f" by default), for logs and reports.
std::string fixedDecimals(double value, int places = 2);

} // namespace ondrel
