#pragma once
// Matrix-vector products with half-precision weights widened on the fly: the decoder's single
// token step is bound by reading its weights, so they stay 16-bit in memory.
#include "Platform/ML/runtime/kernels/Half.h"

#include <cstddef>

namespace platform::ml::runtime {

enum class GemvPath { portable, avx2, avx512 };

// The fastest path this CPU has (chosen once).
GemvPath bestGemvPath();
bool gemvPathAvailable(GemvPath path);

// y[r] = sum_c w[r * cols + c] * x[c] (+ bias[r]) for r in [rowBegin, rowEnd), on this thread.
void gemvHalfRows(const half_bits* w, const float* x, const float* bias, float* y, std::size_t rowBegin,
                  std::size_t rowEnd, std::size_t cols);
void gemvHalfRows(GemvPath path, const half_bits* w, const float* x, const float* bias, float* y, std::size_t rowBegin,
                  std::size_t rowEnd, std::size_t cols);

// The same over all rows, spread over the compute pool.
void gemvHalf(const half_bits* w, const float* x, const float* bias, float* y, std::size_t rows, std::size_t cols);

} // namespace platform::ml::runtime
