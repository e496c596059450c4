/*
 * Computes a SHA-256 digest with OpenSSL's EVP interface and writes it as hexadecimal text,
 * throwing instead of returning a partial result.
 */
#include "MurmeloCore/Library/LibraryHash.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace murmelo {

std::string LibraryHash::sha256Hex(std::string_view bytes) {
    // The deleter frees the context on the throwing path too.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Only an out-of-memory or broken crypto library gets here; a wrong hash would be worse.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32)
        throw std::runtime_error("EVP_Digest SHA-256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, and a leading zero is kept: byte 0x0A becomes "0a", so 32 bytes give
        // exactly 64 digits.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

} // namespace murmelo
