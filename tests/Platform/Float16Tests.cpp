#include "Platform/ML/Float16.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

using platform::ml::Float16;

TEST(Float16, RoundsToNearestEvenAtTheEdges) {
    struct Case {
        double value;
        uint16_t bits;
    };
    const Case cases[] = {
        {0.0, 0x0000},
        {-0.0, 0x8000},
        {1.0, 0x3c00},
        {-10000.0, 0xf0e2},
        {65504.0, 0x7bff},
        {65519.99, 0x7bff},                          // just below the tie with 65536: stays finite
        {65520.0, 0x7c00},                           // tie, rounds to even: infinity
        {1e10, 0x7c00},
        {-1e10, 0xfc00},
        {std::ldexp(1.0, -14), 0x0400},              // smallest normal
        {std::ldexp(1.0, -24), 0x0001},              // smallest subnormal
        {std::ldexp(1.0, -25), 0x0000},              // half of it: tie to even gives zero
        {std::ldexp(1.0000001, -25), 0x0001},        // just above the tie
        {std::ldexp(1.5, -24), 0x0002},              // tie between 1 and 2 subnormal units: even
        {std::ldexp(2.5, -24), 0x0002},              // tie between 2 and 3: even
        {std::ldexp(1023.5, -24), 0x0400},           // largest subnormal tie rounds up into the normals
        {1.0 + std::ldexp(1.0, -11), 0x3c00},        // tie: even
        {1.0 + 3 * std::ldexp(1.0, -11), 0x3c02},    // tie: even (up)
        {1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), 0x3c01}, // above the tie; a float would round to the tie
        {std::numeric_limits<double>::infinity(), 0x7c00},
        {std::numeric_limits<double>::denorm_min(), 0x0000},
        {-std::numeric_limits<double>::denorm_min(), 0x8000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Float16(c.value).bits(), c.bits) << c.value;
        const float f = float(c.value);
        if (double(f) == c.value) {
            EXPECT_EQ(Float16(f).bits(), c.bits) << "float " << f;
        }
    }
    EXPECT_TRUE(Float16(std::nan("")).isNaN());
    EXPECT_TRUE(Float16(std::numeric_limits<float>::quiet_NaN()).isNaN());
    EXPECT_TRUE(Float16::fromBits(0xfc01).isNaN());
    EXPECT_TRUE(std::isnan(float(Float16::fromBits(0x7d00))));
    EXPECT_TRUE(std::signbit(float(Float16(-0.0f))));
}

TEST(Float16, WidensExactlyAndRoundTripsEveryValue) {
    for (uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const Float16 h = Float16::fromBits(uint16_t(bits));
        const float f = h;
        if (h.isNaN()) {
            ASSERT_TRUE(std::isnan(f));
            continue;
        }
        ASSERT_EQ(Float16(f).bits(), bits);
        ASSERT_EQ(Float16(double(f)).bits(), bits);
    }
    EXPECT_EQ(float(Float16::fromBits(0x0001)), std::ldexp(1.0f, -24));
    EXPECT_EQ(float(Float16::fromBits(0x03ff)), std::ldexp(1023.0f, -24));
    EXPECT_EQ(float(Float16::fromBits(0x7bff)), 65504.0f);
    EXPECT_EQ(float(Float16::infinity()), std::numeric_limits<float>::infinity());
}

#if defined(__FLT16_MAX__)
// The compiler's own half type rounds correctly; compare against it over a spread of all floats.
TEST(Float16, MatchesTheCompilersHalfType) {
    for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
        float f;
        const uint32_t b = uint32_t(bits);
        std::memcpy(&f, &b, 4);
        if (std::isnan(f)) continue;
        const _Float16 expected = static_cast<_Float16>(f);
        ASSERT_EQ(Float16(f).bits(), std::bit_cast<uint16_t>(expected)) << f;
        const double d = double(f) * (1.0 + std::ldexp(1.0, -30));
        ASSERT_EQ(Float16(d).bits(), std::bit_cast<uint16_t>(static_cast<_Float16>(d))) << d;
    }
}
#endif

TEST(Float16, BulkConversionsMatchTheScalarForm) {
    float values[37];
    for (int i = 0; i < 37; ++i) values[i] = float(i - 18) * 1234.567f + 0.25f;
    Float16 halves[37];
    platform::ml::narrow(values, halves, 37);
    float back[37];
    platform::ml::widen(halves, back, 37);
    for (int i = 0; i < 37; ++i) {
        EXPECT_EQ(halves[i].bits(), Float16(values[i]).bits());
        EXPECT_EQ(back[i], float(Float16(values[i])));
    }
}
