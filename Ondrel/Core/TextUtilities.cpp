/*
 * Measures how well tokens or text compress, as original size divided by deflated size, so
 * repetitive input scores high. Both overloads reduce their input to bytes and share ratioOf,
 * which logs a compression failure and answers infinity instead of throwing. A separate helper
 * prints numbers with a fixed count of decimals.
 */
#include "Ondrel/Core/TextUtilities.h"

#include "Platform/Foundation/Text.h"
#include "QuarnelCore/Logging.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace ondrel {

namespace {

// Raw DEFLATE (negative window bits: no zlib header or checksum) at level 5, the settings the
// fallback thresholds were tuned against. Returns the compressed size; throws with zlib's reason.
std::size_t deflatedSize(const unsigned char* data, std::size_t size) {
    z_stream stream{};
    int status = deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) throw std::runtime_error(std::string("deflateInit2 failed (") + zError(status) + ")");
    // Created only after a successful init, the guard releases zlib's state on every way out,
    // including the throws below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);

    unsigned char out[16384];
    std::size_t total = 0;
    std::size_t consumed = 0;
    do {
        const std::size_t chunk = std::min<std::size_t>(size - consumed, std::numeric_limits<uInt>::max());
        stream.next_in = const_cast<unsigned char*>(data + consumed);
        stream.avail_in = static_cast<uInt>(chunk);
        consumed += chunk;
        // avail_in is narrower than size_t, so very large input goes in by pieces and only the
        // last may carry Z_FINISH. Empty input gets it at once, as the loop body runs at least
        // once.
        const int flush = consumed == size ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean more output is waiting, so deflate is called again.
        // The bytes are overwritten and only counted: 20000 bytes of output add 16384 and then
        // 3616.
        do {
            stream.next_out = out;
            stream.avail_out = sizeof(out);
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                throw std::runtime_error(std::string("deflate failed (") +
                                         (stream.msg ? stream.msg : zError(status)) + ")");
            }
            total += sizeof(out) - stream.avail_out;
        } while (stream.avail_out == 0);
    } while (consumed < size);
    if (status != Z_STREAM_END) {
        throw std::runtime_error(std::string("deflate failed (") + zError(status) + ")");
    }
    return total;
}

float ratioOf(const unsigned char* data, std::size_t size) {
    try {
        const std::size_t compressed = deflatedSize(data, size);
        return static_cast<float>(size) / static_cast<float>(compressed);
    } catch (const std::exception& error) {
        quarnel::Logging::debug("Compression error:", error.what());
        return std::numeric_limits<float>::infinity();
    }
}

} // namespace

float TextUtilities::compressionRatio(const std::vector<int64_t>& tokens) {
    std::vector<unsigned char> bytes;
    bytes.reserve(tokens.size() * 4);
    for (int64_t token : tokens) {
        // Keeps the low 32 bits and writes them lowest byte first on any host: token 50257
        // (0xC451) becomes 51 C4 00 00.
        const auto value = static_cast<uint32_t>(token);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    // An empty list gives 0, since DEFLATE still emits an end block to divide by; empty text gives
    // infinity instead.
    return ratioOf(bytes.data(), bytes.size());
}

float TextUtilities::compressionRatio(std::string_view text) {
    if (text.empty()) return std::numeric_limits<float>::infinity();
    if (!platform::foundation::isValidUtf8(text)) {
        quarnel::Logging::debug("String encoding error");
        return std::numeric_limits<float>::infinity();
    }
    return ratioOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

float compressionRatio(const std::vector<int64_t>& tokens) { return TextUtilities::compressionRatio(tokens); }
float compressionRatio(std::string_view text) { return TextUtilities::compressionRatio(text); }

std::string fixedDecimals(double value, int places) {
    char text[64];
    // snprintf cuts the text at 63 characters, which the largest float with two decimals stays
    // well below.
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

} // namespace ondrel
