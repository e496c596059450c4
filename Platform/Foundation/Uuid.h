/*
 * Holds a UUID as a plain 16-byte value that can be compared, ordered and used as a key in hashed
 * containers.
 */
#pragma once
// Random (version 4) UUIDs with the canonical upper-case text form.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

struct UUID {
    std::array<uint8_t, 16> bytes{};

    static UUID random();
    static std::optional<UUID> parse(std::string_view text);
    std::string string() const; // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    // Compares byte by byte from the front, which is also the order of the string() forms.
    auto operator<=>(const UUID&) const = default;
};

} // namespace platform::foundation

template <>
struct std::hash<platform::foundation::UUID> {
    size_t operator()(const platform::foundation::UUID& u) const noexcept {
        uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
        // The multiplication keeps equal halves from cancelling out: with a plain a ^ b, every
        // UUID whose two halves match would hash like 0.
        return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
