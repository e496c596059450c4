/*
 * Works out which bytes of a file to hash, brings its modification time to whole milliseconds and
 * hashes both together with name and size. The caller reads the two ranges from ranges() and
 * passes their bytes to fileFingerprint(), which runs them through sha256(). Changing the joined
 * layout or the cut changes the result, and records holding older fingerprints would no longer
 * match.
 */
#include "MurmeloCore/Files/FileFingerprint.h"

#include <openssl/evp.h>

#include <cmath>
#include <memory>

namespace murmelo {

namespace FileFingerprint {

std::pair<Range, Range> ranges(std::int64_t size) {
    if (size <= edgeBytes) {
        std::int64_t end = size > 0 ? size : 0;
        return {{0, end}, {size, size}};
    }
    // The tail shrinks so that no byte is hashed twice: 100,000 bytes give {0, 65536} and {65536,
    // 100000}.
    if (size <= 2 * edgeBytes) return {{0, edgeBytes}, {edgeBytes, size}};
    return {{0, edgeBytes}, {size - edgeBytes, size}};
}

std::int64_t mtimeMs(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Unlike duration_cast, floor rounds downwards before 1970 too: -0.5 ms becomes -1.
    auto ms = floor<milliseconds>(date);
    return ms.time_since_epoch().count();
}

std::optional<std::int64_t> mtimeMs(std::int64_t seconds, std::int64_t nanoseconds) {
    if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) return std::nullopt;
    // Nanoseconds count forward from the second, so this floors before 1970 too.
    std::int64_t ms = 0;
    // Example: -1 s and 999,000,000 ns give -1000 + 999 = -1 ms.
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, nanoseconds / 1'000'000, &ms))
        return std::nullopt;
    return ms;
}

std::vector<unsigned char> sha256(std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32)
        throw std::runtime_error("EVP_Digest SHA-256 failed");
    return {digest, digest + length};
}

} // namespace FileFingerprint

std::string fileFingerprint(std::string_view name, std::int64_t size, std::int64_t mtimeMs, std::string_view head,
                            std::string_view tail) {
    std::string input;
    input.reserve(name.size() + head.size() + tail.size() + 48);
    input.append(name);
    input += '\n';
    input += std::to_string(size);
    // The line break keeps size 12 with time 3 apart from size 1 with time 23.
    input += '\n';
    input += std::to_string(mtimeMs);
    input += '\n';
    input.append(head);
    input.append(tail);
    auto digest = FileFingerprint::sha256(input);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Half of the 32 digest bytes, high nibble first, so the result has 32 characters.
    for (std::size_t i = 0; i < 16; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace murmelo
