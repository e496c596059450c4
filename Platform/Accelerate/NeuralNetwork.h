#pragma once
// Single-precision neural-network primitives the decoder's sampler and logits filters need:
// activations over one vector and reductions to one value. Plain loops; every routine accepts
// n == 0. Negative infinity is a valid input everywhere and stands for a forbidden entry.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::accelerate {

// y[i] = alpha × x[i]; y may be x.
void linear(const float* x, float* y, size_t n, float alpha);
// y = softmax(x), computed stably (the largest input is subtracted first); y may be x. When every
// input is negative infinity the result is all NaN, as there is no distribution. The one softmax of
// the project, also over the ML runtime's attention rows: exp through expApprox (VectorMath.h) and
// the row summed in sixteen partial sums, so it vectorises; within a few units in the last place.
void softmax(const float* x, float* y, size_t n);
// y = log(softmax(x)) without forming the probabilities; same conventions as softmax.
void logSoftmax(const float* x, float* y, size_t n);
// log Σ exp(x[i]); negative infinity for n == 0 or when every input is negative infinity.
float logSumExp(const float* x, size_t n);
// Largest value; negative infinity for n == 0. NaN inputs are skipped.
float maximum(const float* x, size_t n);
// Index of the largest value (the first one on ties); 0 for n == 0. NaN inputs are skipped.
size_t argmax(const float* x, size_t n);

struct TopKEntry {
    float value = 0;
    int32_t index = 0;
};
// The k largest values with their indexes, largest first (lower index first on ties); k is
// clamped to [0, n]. NaN inputs rank below everything.
std::vector<TopKEntry> topK(const float* x, size_t n, size_t k);

} // namespace platform::accelerate
