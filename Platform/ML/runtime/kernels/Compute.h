#pragma once
// The compute backend of the ML runtime, chosen once per process: the BLAS (OpenBLAS, run
// single-threaded per call) and one worker pool that every parallel piece runs on (matrix
// products split in blocks, vector kernels, attention rows, half-precision matrix-vector
// products). One set of threads: BLAS threads spinning beside the pool's cost more than they gain.
// Thread contract: every function may be called from any thread. `parallelFor` runs the body on the
// pool when the pool is free; a call made while the pool is busy (another prediction, or a call
// from inside a body) runs its whole range on the calling thread, so calls never deadlock.
#include <cstddef>
#include <type_traits>

namespace platform::ml::runtime {

// Number of threads the runtime computes with (the pool's workers plus the caller).
std::size_t computeThreads();

// C = alpha * op(A) * op(B) + beta * C, row-major single precision, split over the pool (the
// BLAS itself runs single-threaded inside each block).
void sgemm(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc);
// The same on the calling thread only (inside a parallel region).
void sgemmSerial(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                 int ldb, float beta, float* c, int ldc);
// The same on the BLAS's own threads (benchmarks compare against it); not for use beside the pool.
void sgemmBlasThreaded(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda,
                       const float* b, int ldb, float beta, float* c, int ldc);

// Runs body(begin, end, worker) over [0, count) in chunks of at least `grain` items, spread over
// the pool; `worker` is in [0, computeThreads()) and unique among the bodies running at once.
using RangeBody = void (*)(void* context, std::size_t begin, std::size_t end, std::size_t worker);
void parallelFor(std::size_t count, std::size_t grain, void* context, RangeBody body);

template <typename F>
void parallelFor(std::size_t count, std::size_t grain, F&& body) {
    parallelFor(count, grain, &body, [](void* context, std::size_t begin, std::size_t end, std::size_t worker) {
        (*static_cast<std::remove_reference_t<F>*>(context))(begin, end, worker);
    });
}

} // namespace platform::ml::runtime
