#pragma once
// IEEE half precision as raw 16-bit patterns, for the kernels: exact scalar conversions
// (round to nearest even) and bulk conversions that use the CPU's conversion instructions.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::ml::runtime {

using half_bits = uint16_t;

inline float halfToFloat(half_bits h) {
    uint32_t sign = (uint32_t(h) & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0x1F) {
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    }
    if (exponent == 0) {
        // zero or subnormal: mantissa * 2^-24
        float magnitude = float(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    }
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

inline half_bits floatToHalf(float value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    uint32_t sign = (bits >> 16) & 0x8000u;
    uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u) { // inf or nan (nan stays quiet nan)
        return half_bits(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u | ((magnitude >> 13) & 0x3FFu) : 0u));
    }
    if (magnitude >= 0x477FF000u) { // rounds to beyond 65504
        return half_bits(sign | 0x7C00u);
    }
    if (magnitude < 0x38800000u) { // below the smallest normal half: subnormal or zero
        float scaled = std::bit_cast<float>(magnitude) * 0x1p24f; // exact in float, in units of 2^-24
        // round to nearest even through the float adder
        float rounded = (scaled + 0x1p23f) - 0x1p23f;
        return half_bits(sign | uint32_t(rounded));
    }
    uint32_t rounding = 0xFFFu + ((magnitude >> 13) & 1u);
    return half_bits(sign | ((magnitude - 0x38000000u + rounding) >> 13));
}

// Bulk conversions; the fast forms are chosen once from the CPU's features.
void halfToFloat(const half_bits* source, float* destination, std::size_t count);
void floatToHalf(const float* source, half_bits* destination, std::size_t count);

} // namespace platform::ml::runtime
