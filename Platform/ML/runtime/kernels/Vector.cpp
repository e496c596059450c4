// Loops here are meant to vectorise: build them at -O3 whatever the build type.
#pragma GCC optimize("O3")
#include "Platform/ML/runtime/kernels/Vector.h"

#include <bit>
#include <cmath>
#include <cstdint>

// Sanitizer runtimes are not up yet when the clones' resolvers run at load time.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MURMELO_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define MURMELO_CLONES
#endif

namespace platform::ml::runtime {
namespace {

// exp with range reduction to [-ln2/2, ln2/2] and a degree-6 polynomial (relative error ~2e-7).
inline float expInline(float x) {
    // The clamp keeps the exponent built below in the normal range: -87 gives n = -126 and e = 1,
    // while 88 gives n = 127 and e = 254. Very negative inputs therefore return about 1.6e-38
    // instead of zero.
    x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
    // Near 1.5 * 2^23 floats are spaced 1 apart, so the addition itself rounds to an integer and
    // the subtraction recovers it. Letting the compiler reassociate this would cancel the
    // rounding.
    float n = (x * 1.44269504089f + 12582912.0f) - 12582912.0f; // round to nearest
    // ln2 is split in two: 0.693359375 has so few bits that n times it is exact, and the small
    // second term restores the rest. For x = 1, n = 1 and r is about 0.307.
    float r = x - n * 0.693359375f + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    // Placing n + 127 in the exponent field builds 2^n directly; for x = 1 the polynomial gives
    // about 1.359, and doubling it gives 2.718.
    int32_t e = static_cast<int32_t>(n) + 127;
    return p * std::bit_cast<float>(static_cast<uint32_t>(e) << 23);
}

// 1 - erf(|x|) = q(t) * exp(-x^2), t = 1 / (1 + p|x|) (absolute error below 1.5e-7).
inline float erfcAbsInline(float ax) {
    float t = 1.0f / (1.0f + 0.3275911f * ax);
    float q = 1.061405429f;
    q = q * t - 1.453152027f;
    q = q * t + 1.421413741f;
    q = q * t - 0.284496736f;
    q = q * t + 0.254829592f;
    return q * t * expInline(-ax * ax);
}

inline float geluInline(float x) {
    float ax = std::fabs(x) * 0.70710678118654752f;
    float tail = erfcAbsInline(ax); // 1 - erf(|x|/sqrt2)
    // For negative x the tail is already 1 + erf, so using it directly avoids the cancellation
    // that would wipe out small results. For x = 1 the tail is about 0.317, phi2 1.683 and the
    // result 0.841.
    float phi2 = x < 0.0f ? tail : 2.0f - tail; // 1 + erf(x/sqrt2)
    return 0.5f * x * phi2;
}

// log with the mantissa in [sqrt(1/2), sqrt(2)) and a degree-9 polynomial.
inline float logInline(float x) {
    // x must be a positive normal float, since the fields are split without a test for zero, sign,
    // subnormals or infinity.
    uint32_t bits = std::bit_cast<uint32_t>(x);
    // The bias is 126, not 127, because the mantissa is placed in [0.5, 1). For x = 1 this gives e
    // = 1 and m = 0.5, which the next step turns into e = 0 and m = 1, so z and the result are
    // exactly 0.
    int32_t e = static_cast<int32_t>(bits >> 23) - 126;
    float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u); // [0.5, 1)
    bool small = m < 0.707106781186547524f;
    m = small ? m + m : m;
    e = small ? e - 1 : e;
    float z = m - 1.0f;
    float fe = static_cast<float>(e);
    float zz = z * z;
    float y = 7.0376836292e-2f;
    y = y * z - 1.1514610310e-1f;
    y = y * z + 1.1676998740e-1f;
    y = y * z - 1.2420140846e-1f;
    y = y * z + 1.4249322787e-1f;
    y = y * z - 1.6668057665e-1f;
    y = y * z + 2.0000714765e-1f;
    y = y * z - 2.4999993993e-1f;
    y = y * z + 3.3333331174e-1f;
    y = y * z * zz;
    // The small part of e * ln2 joins the small terms first and the large part comes last, which
    // keeps low bits that would otherwise be rounded away.
    y += fe * -2.12194440e-4f;
    y += -0.5f * zz;
    return z + y + fe * 0.693359375f;
}

} // namespace

float expApprox(float x) {
    return expInline(x);
}
float erfApprox(float x) {
    float tail = erfcAbsInline(std::fabs(x));
    // erf is odd, so a negative x gets the negated value of 1 - tail.
    return x < 0.0f ? tail - 1.0f : 1.0f - tail;
}
float log10Approx(float x) {
    return logInline(x) * 0.434294481903251828f;
}

// Blocks of 16 feed independent lanes, and the lanes are added up only at the end, so the result
// can differ in the last bits from a plain left-to-right sum. With n = 35, two blocks cover 32
// elements and three go into total directly; n = 0 returns 0.
MURMELO_CLONES float dot(const float* a, const float* b, std::size_t n) {
    // Eight partial sums let the compiler keep several vector accumulators without -ffast-math.
    float s[16] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t j = 0; j < 16; ++j) {
            s[j] += a[i + j] * b[i + j];
        }
    }
    float total = 0.0f;
    for (; i < n; ++i) {
        total += a[i] * b[i];
    }
    for (std::size_t j = 0; j < 16; ++j) {
        total += s[j];
    }
    return total;
}

MURMELO_CLONES void axpy(float alpha, const float* x, float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        y[i] += alpha * x[i];
    }
}

MURMELO_CLONES void add(float* y, const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        y[i] += x[i];
    }
}

MURMELO_CLONES void softmax(float* x, std::size_t n) {
    if (n == 0) {
        return;
    }
    // Subtracting the maximum makes the largest exponent 0, so its term is about 1: exp cannot
    // overflow and the sum cannot be zero when scale is computed.
    float maximum = x[0];
    for (std::size_t i = 1; i < n; ++i) {
        maximum = x[i] > maximum ? x[i] : maximum;
    }
    float s[16] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t j = 0; j < 16; ++j) {
            float e = expInline(x[i + j] - maximum);
            x[i + j] = e;
            s[j] += e;
        }
    }
    float sum = 0.0f;
    for (; i < n; ++i) {
        float e = expInline(x[i] - maximum);
        x[i] = e;
        sum += e;
    }
    for (std::size_t j = 0; j < 16; ++j) {
        sum += s[j];
    }
    float scale = 1.0f / sum;
    for (std::size_t k = 0; k < n; ++k) {
        x[k] *= scale;
    }
}

// Mean and variance are both complete before the first write to y, which is what allows y to be x.
// The variance divides by n, so {1, 3} has mean 2 and variance 1 and normalises to about {-1, 1}
// before gamma and beta.
MURMELO_CLONES void layerNorm(const float* x, float* y, std::size_t n, const float* gamma, const float* beta, float eps) {
    if (n == 0) {
        return;
    }
    float s[16] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t j = 0; j < 16; ++j) {
            s[j] += x[i + j];
        }
    }
    float sum = 0.0f;
    for (; i < n; ++i) {
        sum += x[i];
    }
    for (std::size_t j = 0; j < 16; ++j) {
        sum += s[j];
    }
    float mean = sum / static_cast<float>(n);
    float v[16] = {};
    i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t j = 0; j < 16; ++j) {
            float d = x[i + j] - mean;
            v[j] += d * d;
        }
    }
    float variance = 0.0f;
    for (; i < n; ++i) {
        float d = x[i] - mean;
        variance += d * d;
    }
    for (std::size_t j = 0; j < 16; ++j) {
        variance += v[j];
    }
    // eps keeps the division finite for a constant row, whose output is then just beta.
    float inverse = 1.0f / std::sqrt(variance / static_cast<float>(n) + eps);
    for (std::size_t k = 0; k < n; ++k) {
        y[k] = (x[k] - mean) * inverse * gamma[k] + beta[k];
    }
}

MURMELO_CLONES void gelu(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = geluInline(x[i]);
    }
}

MURMELO_CLONES void biasGelu(float* x, const float* bias, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = geluInline(x[i] + bias[i]);
    }
}

MURMELO_CLONES void log10Floor(float* x, std::size_t n, float floor) {
    for (std::size_t i = 0; i < n; ++i) {
        // floor must itself be a positive normal float, as it is what keeps logInline within its
        // domain. A NaN fails the comparison and also becomes floor.
        float v = x[i] > floor ? x[i] : floor;
        x[i] = logInline(v) * 0.434294481903251828f;
    }
}

} // namespace platform::ml::runtime
