/*
 * Converts arrays between raw half-precision patterns and floats. Each public function first asks
 * hasF16C whether the CPU has the conversion instructions; if so it hands the whole array to the
 * eight-at-a-time form, otherwise it loops over the scalar conversions from Half.h.
 */
#include "Platform/ML/runtime/kernels/Half.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::runtime {
namespace {

#if defined(__x86_64__)
__attribute__((target("avx,f16c"))) void halfToFloatF16C(const half_bits* source, float* destination, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(packed));
    }
    // The remaining 0 to 7 values go one by one, so nothing past count is read or written: 19
    // values make two blocks of eight and three scalar steps.
    for (; i < count; ++i) {
        destination[i] = halfToFloat(source[i]);
    }
}

__attribute__((target("avx,f16c"))) void floatToHalfF16C(const float* source, half_bits* destination, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The rounding mode is given explicitly so that full blocks round as the scalar tail does,
        // to nearest even.
        __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
    for (; i < count; ++i) {
        destination[i] = floatToHalf(source[i]);
    }
}

bool hasF16C() {
    static const bool supported = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
    return supported;
}
#endif

} // namespace

void halfToFloat(const half_bits* source, float* destination, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16C()) {
        halfToFloatF16C(source, destination, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        destination[i] = halfToFloat(source[i]);
    }
}

void floatToHalf(const float* source, half_bits* destination, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16C()) {
        floatToHalfF16C(source, destination, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        destination[i] = floatToHalf(source[i]);
    }
}

} // namespace platform::ml::runtime
