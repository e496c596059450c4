#pragma once
// Plain vector kernels on single-precision rows. Each is a loop the compiler vectorises (built
// for the CPU's vector width, chosen at run time); exp, erf and log use polynomial forms accurate
// to a few units in the last place so that they vectorise. Softmax and row addition live in
// Platform/Accelerate (softmax, add), as does the exp polynomial (VectorMath.h).
#include <cstddef>

namespace platform::ml::runtime {

float dot(const float* a, const float* b, std::size_t n);
void axpy(float alpha, const float* x, float* y, std::size_t n); // y += alpha * x

// y = (x - mean) / sqrt(var + eps) * gamma + beta (y may be x).
void layerNorm(const float* x, float* y, std::size_t n, const float* gamma, const float* beta, float eps = 1e-5f);
// x = x * Phi(x) with the exact (erf) form, optionally after adding a bias.
void gelu(float* x, std::size_t n);
void biasGelu(float* x, const float* bias, std::size_t n);
// x = log10(max(x, floor)).
void log10Floor(float* x, std::size_t n, float floor);

// Scalar forms used by the vector loops (exposed for tests).
float erfApprox(float x);
float log10Approx(float x);

} // namespace platform::ml::runtime
