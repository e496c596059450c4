#pragma once
// IEEE 754 binary16 ("half precision") as a storage type. Arithmetic happens in float: a Float16
// converts implicitly to float and explicitly from float or double. Conversion to half rounds to
// nearest, ties to even, straight from the source format (a double is not rounded twice);
// overflow gives infinity, tiny values give subnormals or a signed zero, NaN stays NaN (quiet).
// Written out rather than relying on _Float16 so the layout and rounding are the same on every
// compiler and target.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::ml {

namespace detail {

// Source format: UInt bit pattern with MantBits mantissa bits and exponent bias Bias.
template <typename UInt, int MantBits, int Bias>
constexpr uint16_t toHalfBits(UInt x) {
    constexpr int totalBits = int(sizeof(UInt) * 8);
    constexpr int expMax = (1 << (totalBits - 1 - MantBits)) - 1;
    const auto sign = uint16_t((x >> (totalBits - 1)) << 15);
    const UInt magnitude = x & ~(UInt(1) << (totalBits - 1));
    const int biased = int(magnitude >> MantBits);
    const UInt mantissa = magnitude & ((UInt(1) << MantBits) - 1);
    if (biased == expMax) { // infinity or NaN; NaN keeps its top payload bits and is made quiet
        if (mantissa == 0) return uint16_t(sign | 0x7c00u);
        return uint16_t(sign | 0x7e00u | uint16_t(mantissa >> (MantBits - 10)));
    }
    if (biased == 0) return sign; // zero or a source subnormal: far below half's smallest subnormal
    const int unbiased = biased - Bias;
    if (unbiased > 15) return uint16_t(sign | 0x7c00u);
    const UInt full = mantissa | (UInt(1) << MantBits);
    const int halfExp = unbiased + 15;
    int shift = MantBits - 10;
    UInt base;
    if (halfExp >= 1) {
        // (full >> shift) carries the implicit bit at bit 10, which adds the last 1 of the exponent;
        // a rounding carry moves into the exponent and up to infinity on its own.
        base = (UInt(halfExp - 1) << 10) + (full >> shift);
    } else {
        shift += 1 - halfExp;
        if (shift > MantBits + 1) return sign; // below half of the smallest subnormal
        base = full >> shift;
    }
    const UInt rest = full & ((UInt(1) << shift) - 1);
    const UInt halfway = UInt(1) << (shift - 1);
    if (rest > halfway || (rest == halfway && (base & 1))) ++base;
    return uint16_t(sign | uint16_t(base));
}

constexpr uint32_t halfToFloatBits(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    int exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0x1f) return sign | 0x7f800000u | (mantissa << 13);
    if (exponent == 0) {
        if (mantissa == 0) return sign;
        exponent = 1; // subnormal: normalise
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3ffu;
    }
    return sign | (uint32_t(exponent + 112) << 23) | (mantissa << 13);
}

} // namespace detail

class Float16 {
public:
    constexpr Float16() = default;
    constexpr explicit Float16(float value) : bits_(detail::toHalfBits<uint32_t, 23, 127>(std::bit_cast<uint32_t>(value))) {}
    constexpr explicit Float16(double value) : bits_(detail::toHalfBits<uint64_t, 52, 1023>(std::bit_cast<uint64_t>(value))) {}
    constexpr explicit Float16(int value) : Float16(double(value)) {}

    constexpr operator float() const { return std::bit_cast<float>(detail::halfToFloatBits(bits_)); }

    static constexpr Float16 fromBits(uint16_t bits) {
        Float16 h;
        h.bits_ = bits;
        return h;
    }
    constexpr uint16_t bits() const { return bits_; }

    static constexpr Float16 infinity() { return fromBits(0x7c00); }
    static constexpr Float16 negativeInfinity() { return fromBits(0xfc00); }
    static constexpr Float16 quietNaN() { return fromBits(0x7e00); }
    static constexpr Float16 greatestFiniteMagnitude() { return fromBits(0x7bff); }
    static constexpr Float16 leastNonzeroMagnitude() { return fromBits(0x0001); }
    static constexpr Float16 leastNormalMagnitude() { return fromBits(0x0400); }

    constexpr bool isNaN() const { return (bits_ & 0x7c00u) == 0x7c00u && (bits_ & 0x3ffu) != 0; }
    constexpr bool isInfinite() const { return (bits_ & 0x7fffu) == 0x7c00u; }

    // Numeric comparison (NaN unequal to everything, -0 equal to +0).
    friend constexpr bool operator==(Float16 a, Float16 b) { return float(a) == float(b); }

private:
    uint16_t bits_ = 0;
};

static_assert(sizeof(Float16) == 2);

// Bulk conversions for the hot paths (plain loops the compiler can vectorise around).
void widen(const Float16* source, float* destination, size_t count);
void narrow(const float* source, Float16* destination, size_t count);

} // namespace platform::ml
