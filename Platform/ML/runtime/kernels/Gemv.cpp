/*
 * Multiplies a half-precision matrix by a float vector and adds an optional bias. gemvHalf spreads
 * the rows over the pool with parallelFor, and each chunk passes through gemvHalfRows to the
 * portable, AVX2 or AVX-512 row loop. Weights lie row after row without padding, and row numbers
 * are absolute, so chunks share the same pointers and each writes only its own part of y. The
 * loops add products in different orders, so the last bits of a result can depend on the path.
 */
#include "Platform/ML/runtime/kernels/Gemv.h"

#include "Platform/ML/runtime/kernels/Compute.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::runtime {
namespace {

// Pointers refer to the whole matrix, so the range 4 to 8 reads w from 4 * cols and writes y[4] to
// y[7]. A null bias counts as zero, and with no columns y receives the bias alone.
void rowsPortable(const half_bits* w, const float* x, const float* bias, float* y, std::size_t rowBegin,
                  std::size_t rowEnd, std::size_t cols) {
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const half_bits* row = w + r * cols;
        float sum = 0.0f;
        for (std::size_t c = 0; c < cols; ++c) {
            sum += halfToFloat(row[c]) * x[c];
        }
        y[r] = sum + (bias ? bias[r] : 0.0f);
    }
}

#if defined(__x86_64__)
// Halves the vector three times: lanes 1 to 8 become (6, 8, 10, 12), then (16, 20) in the low two
// lanes, then 36.
__attribute__((target("avx2,fma,f16c"))) inline float sum8(__m256 v) {
    __m128 low = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    low = _mm_add_ps(low, _mm_movehl_ps(low, low));
    low = _mm_add_ss(low, _mm_movehdup_ps(low));
    return _mm_cvtss_f32(low);
}

// Taking four rows together lets one load of x serve four accumulators. A range of 10 rows runs as
// two groups of four and two single rows.
__attribute__((target("avx2,fma,f16c"))) void rowsAvx2(const half_bits* w, const float* x, const float* bias, float* y,
                                                      std::size_t rowBegin, std::size_t rowEnd, std::size_t cols) {
    // Columns rounded down to a multiple of 8: 20 columns give 16 here and 4 in the scalar tail,
    // where a full load would read past the end of x.
    std::size_t vectorCols = cols & ~std::size_t(7);
    std::size_t r = rowBegin;
    for (; r + 4 <= rowEnd; r += 4) {
        const half_bits* w0 = w + r * cols;
        const half_bits* w1 = w0 + cols;
        const half_bits* w2 = w1 + cols;
        const half_bits* w3 = w2 + cols;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (std::size_t c = 0; c < vectorCols; c += 8) {
            __m256 xv = _mm256_loadu_ps(x + c);
            a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w0 + c))), xv, a0);
            a1 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w1 + c))), xv, a1);
            a2 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w2 + c))), xv, a2);
            a3 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w3 + c))), xv, a3);
        }
        float s[4] = {sum8(a0), sum8(a1), sum8(a2), sum8(a3)};
        for (std::size_t c = vectorCols; c < cols; ++c) {
            s[0] += halfToFloat(w0[c]) * x[c];
            s[1] += halfToFloat(w1[c]) * x[c];
            s[2] += halfToFloat(w2[c]) * x[c];
            s[3] += halfToFloat(w3[c]) * x[c];
        }
        for (int k = 0; k < 4; ++k) {
            y[r + k] = s[k] + (bias ? bias[r + k] : 0.0f);
        }
    }
    // Follows the same order of operations as the four-row loop. Chunk borders decide which rows
    // land here, so a change to one loop's arithmetic belongs in the other too, or results could
    // vary with the thread count.
    for (; r < rowEnd; ++r) {
        const half_bits* row = w + r * cols;
        __m256 a = _mm256_setzero_ps();
        for (std::size_t c = 0; c < vectorCols; c += 8) {
            a = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c))),
                                _mm256_loadu_ps(x + c), a);
        }
        float s = sum8(a);
        for (std::size_t c = vectorCols; c < cols; ++c) {
            s += halfToFloat(row[c]) * x[c];
        }
        y[r] = s + (bias ? bias[r] : 0.0f);
    }
}

// Adds lanes 8 to 15 onto lanes 0 to 7 and leaves the rest to sum8.
__attribute__((target("avx512f,avx512vl,f16c,fma"))) inline float sum16(__m512 v) {
    // Halves in registers (a store and sixteen scalar adds cost twice as much on the short rows of
    // the cross-attention scores). The masked extracts: the plain ones and _mm512_reduce_add_ps
    // trip a false maybe-uninitialized warning in GCC 12.
    const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(__mmask8(0xFF), _mm512_castps_pd(v), 0));
    const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(__mmask8(0xFF), _mm512_castps_pd(v), 1));
    return sum8(_mm256_add_ps(low, high));
}

// The rowsAvx2 scheme with sixteen lanes. With 24 columns only 16 are vectorised and 8 go through
// the scalar tail, while rows shorter than 16 use the tail alone.
__attribute__((target("avx512f,avx512vl,f16c,fma"))) void rowsAvx512(const half_bits* w, const float* x,
                                                                     const float* bias, float* y, std::size_t rowBegin,
                                                                     std::size_t rowEnd, std::size_t cols) {
    std::size_t vectorCols = cols & ~std::size_t(15);
    std::size_t r = rowBegin;
    for (; r + 4 <= rowEnd; r += 4) {
        const half_bits* w0 = w + r * cols;
        const half_bits* w1 = w0 + cols;
        const half_bits* w2 = w1 + cols;
        const half_bits* w3 = w2 + cols;
        __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
        for (std::size_t c = 0; c < vectorCols; c += 16) {
            __m512 xv = _mm512_loadu_ps(x + c);
            a0 = _mm512_fmadd_ps(_mm512_maskz_cvtph_ps(__mmask16(0xFFFF), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0 + c))), xv, a0);
            a1 = _mm512_fmadd_ps(_mm512_maskz_cvtph_ps(__mmask16(0xFFFF), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w1 + c))), xv, a1);
            a2 = _mm512_fmadd_ps(_mm512_maskz_cvtph_ps(__mmask16(0xFFFF), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w2 + c))), xv, a2);
            a3 = _mm512_fmadd_ps(_mm512_maskz_cvtph_ps(__mmask16(0xFFFF), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w3 + c))), xv, a3);
        }
        float s[4] = {sum16(a0), sum16(a1), sum16(a2),
                      sum16(a3)};
        for (std::size_t c = vectorCols; c < cols; ++c) {
            s[0] += halfToFloat(w0[c]) * x[c];
            s[1] += halfToFloat(w1[c]) * x[c];
            s[2] += halfToFloat(w2[c]) * x[c];
            s[3] += halfToFloat(w3[c]) * x[c];
        }
        for (int k = 0; k < 4; ++k) {
            y[r + k] = s[k] + (bias ? bias[r + k] : 0.0f);
        }
    }
    for (; r < rowEnd; ++r) {
        const half_bits* row = w + r * cols;
        __m512 a = _mm512_setzero_ps();
        for (std::size_t c = 0; c < vectorCols; c += 16) {
            a = _mm512_fmadd_ps(_mm512_maskz_cvtph_ps(__mmask16(0xFFFF), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c))),
                                _mm512_loadu_ps(x + c), a);
        }
        float s = sum16(a);
        for (std::size_t c = vectorCols; c < cols; ++c) {
            s += halfToFloat(row[c]) * x[c];
        }
        y[r] = s + (bias ? bias[r] : 0.0f);
    }
}
#endif

} // namespace

// Each vector case tests the features named in its row function's target attribute; if that
// attribute gains one, test it here too, or the CPU may meet an instruction it lacks.
bool gemvPathAvailable(GemvPath path) {
    switch (path) {
    case GemvPath::portable:
        return true;
#if defined(__x86_64__)
    case GemvPath::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    case GemvPath::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma");
#else
    default:
        return false;
#endif
    }
    return false;
}

GemvPath bestGemvPath() {
    // Tried widest first and worked out once; later calls read the stored answer.
    static const GemvPath best = gemvPathAvailable(GemvPath::avx512) ? GemvPath::avx512
                                 : gemvPathAvailable(GemvPath::avx2) ? GemvPath::avx2
                                                                     : GemvPath::portable;
    return best;
}

// Does not check the path: ask gemvPathAvailable before naming one, since a CPU without the
// instructions would fault. Off x86 every path runs the portable loop.
void gemvHalfRows(GemvPath path, const half_bits* w, const float* x, const float* bias, float* y, std::size_t rowBegin,
                  std::size_t rowEnd, std::size_t cols) {
    switch (path) {
#if defined(__x86_64__)
    case GemvPath::avx512:
        rowsAvx512(w, x, bias, y, rowBegin, rowEnd, cols);
        return;
    case GemvPath::avx2:
        rowsAvx2(w, x, bias, y, rowBegin, rowEnd, cols);
        return;
#endif
    default:
        rowsPortable(w, x, bias, y, rowBegin, rowEnd, cols);
        return;
    }
}

// Stays on the calling thread, which suits a caller that already splits the rows itself.
void gemvHalfRows(const half_bits* w, const float* x, const float* bias, float* y, std::size_t rowBegin,
                  std::size_t rowEnd, std::size_t cols) {
    gemvHalfRows(bestGemvPath(), w, x, bias, y, rowBegin, rowEnd, cols);
}

// y must not overlap x, because other threads may still be reading x while finished rows are
// written.
void gemvHalf(const half_bits* w, const float* x, const float* bias, float* y, std::size_t rows, std::size_t cols) {
    GemvPath path = bestGemvPath();
    // about 32 KiB of weights per chunk
    std::size_t grain = cols ? std::max<std::size_t>(4, (16384 / cols + 3) & ~std::size_t(3)) : rows;
    // With 1280 columns, 16384 / 1280 = 12 is already a multiple of 4, so the grain is 12 rows;
    // 20000 columns give 0, raised to 4. Zero columns make the grain equal to rows, which keeps
    // the work on the calling thread. Capturing by reference works because parallelFor returns
    // only after the last row is done.
    parallelFor(rows, grain, [&](std::size_t begin, std::size_t end, std::size_t) {
        gemvHalfRows(path, w, x, bias, y, begin, end, cols);
    });
}

} // namespace platform::ml::runtime
