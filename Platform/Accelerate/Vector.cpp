/*
 * Runs one pass over a float array per call, either reducing it to one value or changing it in
 * place or into a second array. The simd reductions let the compiler reorder the additions, so the
 * last bits of a sum may depend on the vector width.
 */
#include "Platform/Accelerate/Vector.h"

#include "Platform/Accelerate/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::accelerate {

float sum(const float* x, size_t n) {
    double s = 0;
#pragma omp simd reduction(+ : s)
    for (size_t i = 0; i < n; ++i) s += x[i];
    return static_cast<float>(s);
}

float rms(const float* x, size_t n) {
    if (n == 0) return 0;
    // Squares are summed in double: a 30 s window in float loses the low bits of quiet audio.
    double s = 0;
#pragma omp simd reduction(+ : s)
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return static_cast<float>(std::sqrt(s / static_cast<double>(n)));
}

float maxMagnitude(const float* x, size_t n) {
    float m = 0;
#pragma omp simd reduction(max : m)
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

float minMagnitude(const float* x, size_t n) {
    if (n == 0) return 0;
    // Starts from a real element, since a start of 0 would always win the minimum.
    float m = std::fabs(x[0]);
#pragma omp simd reduction(min : m)
    for (size_t i = 1; i < n; ++i) m = std::min(m, std::fabs(x[i]));
    return m;
}

void clear(float* x, size_t n) {
    // The length check keeps a null pointer with n == 0 away from memset, which requires valid
    // pointers even for zero bytes.
    if (n) std::memset(x, 0, n * sizeof(float));
}

// Also the ML runtime's bias and residual additions.
MURMELO_CLONES void add(const float* x, float* y, size_t n) {
#pragma omp simd
    for (size_t i = 0; i < n; ++i) y[i] += x[i];
}

void scale(float* x, float s, size_t n) {
#pragma omp simd
    for (size_t i = 0; i < n; ++i) x[i] *= s;
}

void copy(const float* src, float* dst, size_t n) {
    if (n) std::memcpy(dst, src, n * sizeof(float));
}

} // namespace platform::accelerate
