/*
 * Takes maxima and exponentials of float arrays, choosing at run time between x86 vector code and
 * plain loops. exp8 runs exp4 on each half of eight inputs, then overwrites the lanes exp4 can't
 * serve; accumulateVector and termsVector loop over it and leave the last few elements to
 * std::exp. useVector decides once per process, after vectorFormAgrees has compared results bit by
 * bit. largest depends only on hasAvx, because comparing values rounds nothing.
 */
#include "Platform/ML/runtime/kernels/ExpSum.h"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::runtime {
namespace {

#if defined(__x86_64__)
// exp(x) = 2^(k/32) · 2^(r/32) with x·32/ln 2 = k + r: 2^(i/32) as bits less i << 47, then the
// cubic for 2^(r/32) - 1, the same constants and rounding steps as the C library's expf.
alignas(32) constexpr uint64_t powerTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double invLn2Times32 = std::bit_cast<double>(uint64_t(0x40471547652b82fe));
// The powers of 1/32 are folded in: cubic2 multiplies r, cubic1 r² and cubic0 r³. Bit patterns pin
// the exact doubles, which bitwise agreement depends on.
constexpr double cubic0 = std::bit_cast<double>(uint64_t(0x3ebc6af84b912394));
constexpr double cubic1 = std::bit_cast<double>(uint64_t(0x3f2ebfce50fac4f3));
constexpr double cubic2 = std::bit_cast<double>(uint64_t(0x3f962e42ff0c52d6));
constexpr float underflowBelow = std::bit_cast<float>(uint32_t(0xc2cff1b4)); // about -103.97
constexpr double roundingShift = std::bit_cast<double>(uint64_t(0x4338000000000000)); // 1.5 · 2^52

// For x = 1, x·32/ln 2 is about 46.17, so k = 46 and r is about 0.17. The index is 46 & 31 = 14,
// and adding 46 << 47 cancels the 14 << 47 taken out of the table entry and raises the exponent by
// one: 2^(14/32) · 2 = 2^(46/32).
__attribute__((target("avx2,fma"))) inline __m128 exp4(__m128 x) {
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d scale = _mm256_set1_pd(invLn2Times32), shift = _mm256_set1_pd(roundingShift);
    // At this magnitude a double's spacing is 1, so the addition rounds to the nearest integer and
    // leaves k in the low mantissa bits, which the index and the exponent shift then use.
    __m256d kd = _mm256_fmadd_pd(scale, xd, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_fmsub_pd(scale, xd, kd);
    const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
    __m256i t = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(powerTable), index, 8);
    t = _mm256_add_epi64(t, _mm256_slli_epi64(ki, 47));
    const __m256d s = _mm256_castsi256_pd(t);
    const __m256d z = _mm256_fmadd_pd(r, _mm256_set1_pd(cubic0), _mm256_set1_pd(cubic1));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(cubic2), _mm256_set1_pd(1.0));
    y = _mm256_fmadd_pd(z, r2, y);
    return _mm256_cvtpd_ps(_mm256_mul_pd(y, s));
}

// Eight terms exp(x[i] - shift). Inputs of magnitude about 88 or more (infinities and NaN too)
// take the library's own special cases, the ones that underflow here.
__attribute__((target("avx2,fma"))) inline void exp8(const float* x, float shift, float* y) {
    const __m256 v = _mm256_sub_ps(_mm256_loadu_ps(x), _mm256_set1_ps(shift));
    // Below log(2^-150) the library's result is +0: forbidden tokens (negative infinity) and logits
    // far below the largest are common.
    const __m256 forbidden = _mm256_cmp_ps(v, _mm256_set1_ps(underflowBelow), _CMP_LT_OQ);
    if (_mm256_movemask_ps(forbidden) == 0xff) {
        _mm256_storeu_ps(y, _mm256_setzero_ps());
        return;
    }
    const __m256 terms = _mm256_set_m128(exp4(_mm256_extractf128_ps(v, 1)), exp4(_mm256_castps256_ps128(v)));
    // A negative infinity leaves exp4 as NaN, so the forbidden lanes must be masked to zero here.
    _mm256_storeu_ps(y, _mm256_andnot_ps(forbidden, terms));
    // Dropping the sign and keeping the exponent with three mantissa bits gives a coarse
    // magnitude: 87.5 yields 0x42a and stays, 88 yields 0x42b and is redone below with std::exp,
    // as are NaN and inputs from -103.97 to -88.
    const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(v), 20), _mm256_set1_epi32(0x7ff));
    const int special = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(top, _mm256_set1_epi32(0x42a)))) &
                        ~_mm256_movemask_ps(forbidden);
    if (special) {
        alignas(32) float values[8];
        _mm256_store_ps(values, v);
        for (int lane = 0; lane < 8; ++lane) {
            if (special & (1 << lane)) y[lane] = std::exp(values[lane]);
        }
    }
}

// With n = 19, two blocks go through exp8 and the last three elements through std::exp. Splitting
// the total into partial sums could change its last bits.
__attribute__((target("avx2,fma"))) double accumulateVector(double total, const float* x, std::size_t n, float shift) {
    std::size_t i = 0;
    alignas(32) float terms[8];
    for (; i + 8 <= n; i += 8) {
        exp8(x + i, shift, terms);
        for (float term : terms) total += double(term);
    }
    for (; i < n; ++i) total += double(std::exp(x[i] - shift));
    return total;
}

__attribute__((target("avx2,fma"))) void termsVector(const float* x, float* y, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) exp8(x + i, 0.0f, y + i);
    for (; i < n; ++i) y[i] = std::exp(x[i]);
}

// maxps keeps its second operand when the first is NaN, so NaN never enters the running maxima.
__attribute__((target("avx"))) float largestVector(float start, const float* x, std::size_t n) {
    // With n = 40 the two running maxima take 32 floats and the scalar loop the other 8. A NaN
    // start is never replaced, as in the plain loop.
    __m256 best0 = _mm256_set1_ps(start), best1 = best0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        best0 = _mm256_max_ps(_mm256_loadu_ps(x + i), best0);
        best1 = _mm256_max_ps(_mm256_loadu_ps(x + i + 8), best1);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_max_ps(best0, best1));
    float best = start;
    for (float lane : lanes) best = lane > best ? lane : best;
    for (; i < n; ++i) best = x[i] > best ? x[i] : best;
    return best;
}

bool hasAvx() {
    static const bool supported = __builtin_cpu_supports("avx");
    return supported;
}

// The vector form against std::exp over the inputs a log-sum-exp meets (x - max ≤ 0, down to
// where exp underflows) and a few beyond.
bool vectorFormAgrees() {
    // With the eight extras there are 16392 inputs, a multiple of 8, so every one goes through
    // exp8; a remainder would only compare std::exp with itself.
    constexpr std::size_t count = 1 << 14;
    static float inputs[count + 8], vector[count + 8];
    for (std::size_t i = 0; i < count; ++i) {
        const float spread = -110.0f * float(i) / float(count);
        inputs[i] = i % 2 ? spread : std::bit_cast<float>(std::bit_cast<uint32_t>(spread) + uint32_t(i * 2654435761u % 4096));
    }
    const float extra[8] = {0.0f, -0.0f, 1.0f, 10.0f, -INFINITY, -87.5f, -103.5f, 88.0f};
    for (std::size_t i = 0; i < 8; ++i) inputs[count + i] = extra[i];
    // Calls termsVector directly, since expTerms would re-enter the static initialiser in
    // useVector that is still running.
    termsVector(inputs, vector, count + 8);
    for (std::size_t i = 0; i < count + 8; ++i) {
        if (std::bit_cast<uint32_t>(vector[i]) != std::bit_cast<uint32_t>(std::exp(inputs[i]))) return false;
    }
    return true;
}
#endif

bool useVector() {
#if defined(__x86_64__)
    // The CPU tests must come first: vectorFormAgrees executes AVX2 and FMA instructions and would
    // fault on a CPU lacking them.
    static const bool use = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && vectorFormAgrees();
    return use;
#else
    return false;
#endif
}

} // namespace

float largest(float start, const float* x, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx()) return largestVector(start, x, n);
#endif
    for (std::size_t i = 0; i < n; ++i) start = x[i] > start ? x[i] : start;
    return start;
}

// Passing one call's result as the next call's total continues the same sum. For x = {2, 1}, shift
// 2 and total 0 it adds 1 and about 0.3679.
double accumulateExpShifted(double total, const float* x, std::size_t n, float shift) {
#if defined(__x86_64__)
    if (useVector()) return accumulateVector(total, x, n, shift);
#endif
    for (std::size_t i = 0; i < n; ++i) total += double(std::exp(x[i] - shift));
    return total;
}

// y may be x itself: each block or element is read before its result is stored.
void expTerms(const float* x, float* y, std::size_t n) {
#if defined(__x86_64__)
    if (useVector()) return termsVector(x, y, n);
#endif
    for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}

bool vectorExpInUse() { return useVector(); }

} // namespace platform::ml::runtime
