/*
 * Makes, prints and parses UUIDs held as 16 bytes in the order of their text. parse reads back
 * what string writes and takes lower-case digits as well. random draws from one engine that all
 * threads of the process share.
 */
#include "Platform/Foundation/Uuid.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>

namespace platform::foundation {

UUID UUID::random() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    UUID u;
    {
        // The engine changes with each draw, so both draws are made under the lock.
        std::lock_guard lock(mutex);
        uint64_t a = engine(), b = engine();
        for (int i = 0; i < 8; ++i) u.bytes[i] = static_cast<uint8_t>(a >> (8 * i));
        for (int i = 0; i < 8; ++i) u.bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, so the third group of the
    // text starts with 4 and the fourth with 8, 9, A or B.
    u.bytes[6] = (u.bytes[6] & 0x0F) | 0x40;
    u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
    return u;
}

std::string UUID::string() const {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0xF]);
    }
    return out;
}

std::optional<UUID> UUID::parse(std::string_view t) {
    // The exact length is checked first, which keeps t[i + 1] in range below: the last pair starts
    // at 34.
    if (t.size() != 36) return std::nullopt;
    UUID u;
    int b = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = nib(t[i]), lo = nib(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

} // namespace platform::foundation
