#pragma once
// Single-precision vector routines the audio front end needs. Plain loops that the compiler
// vectorises; every routine accepts n == 0.
#include <cstddef>

namespace platform::accelerate {

// Sum of x[0..n).
float sum(const float* x, size_t n);
// Root mean square of x[0..n); 0 for n == 0.
float rms(const float* x, size_t n);
// Largest |x[i]|; 0 for n == 0.
float maxMagnitude(const float* x, size_t n);
// Smallest |x[i]|; 0 for n == 0.
float minMagnitude(const float* x, size_t n);
// x[0..n) = 0.
void clear(float* x, size_t n);
// y[i] += x[i].
void add(const float* x, float* y, size_t n);
// x[i] *= scale.
void scale(float* x, float scale, size_t n);
// dst[0..n) = src[0..n); the ranges may not overlap.
void copy(const float* src, float* dst, size_t n);

} // namespace platform::accelerate
