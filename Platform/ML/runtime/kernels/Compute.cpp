#include "Platform/ML/runtime/kernels/Compute.h"

#include "Platform/Log/Log.h"

#include <cblas.h>

// OpenBLAS's own: stops and joins its threads (its fork handler's call); they start again only
// for a call that asks for more than one thread.
extern "C" int blas_thread_shutdown_(void);

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MURMELO_CPU_RELAX() _mm_pause()
#else
#define MURMELO_CPU_RELAX() ((void)0)
#endif

namespace platform::ml::runtime {
namespace {

// Workers spin briefly between regions (a decoder step runs dozens of short regions back to back,
// a few microseconds apart) and then sleep on the generation counter. Briefly: about 20 µs here.
// A worker that spins on while a region waits for a preempted thread (or for the caller between
// regions) holds a core that thread could run on; on a loaded machine a spin of a third of a
// millisecond made decoder steps about a quarter slower on average.
constexpr int kSpinRounds = 1 << 10;
constexpr uint64_t kClosed = 0xFFFFFFFFull;

// Chunks are claimed from one counter that carries the job's number in its high half, so a worker
// that wakes late can never claim a chunk of a later job with an earlier job's body, and the
// caller waits for the chunks to be done, not for every worker to check in.
class Pool {
public:
    explicit Pool(std::size_t threads) {
        // A worker counts from the generation the pool starts with, not the one it finds when it first
        // runs: one that starts late (a loaded machine, a program that ends at once) would otherwise
        // sleep through the stop, and the exit would wait for it forever.
        const uint64_t start = generation_.load(std::memory_order_relaxed);
        for (std::size_t id = 1; id < threads; ++id) {
            workers_.emplace_back([this, id, start] { serve(id, start); });
        }
    }

    ~Pool() {
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (auto& worker : workers_) {
            worker.join();
        }
    }

    std::size_t threads() const { return workers_.size() + 1; }

    bool tryRun(std::size_t count, std::size_t chunk, void* context, RangeBody body) {
        if (count >= kClosed) {
            return false;
        }
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return false;
        }
        const uint64_t job = (++jobs_) & 0xFFFFFFFFull;
        claim_.store(job << 32 | kClosed, std::memory_order_release);
        count_.store(count, std::memory_order_relaxed);
        chunk_.store(chunk, std::memory_order_relaxed);
        context_.store(context, std::memory_order_relaxed);
        body_.store(body, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        claim_.store(job << 32, std::memory_order_release);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        work(0);
        while (done_.load(std::memory_order_acquire) < count) {
            MURMELO_CPU_RELAX();
        }
        return true;
    }

private:
    void serve(std::size_t id, uint64_t seen) {
        for (;;) {
            for (int round = 0; round < kSpinRounds && generation_.load(std::memory_order_acquire) == seen; ++round) {
                MURMELO_CPU_RELAX();
            }
            generation_.wait(seen, std::memory_order_acquire);
            seen = generation_.load(std::memory_order_acquire);
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
            work(id);
        }
    }

    void work(std::size_t id) {
        uint64_t claim = claim_.load(std::memory_order_acquire);
        const uint64_t job = claim >> 32;
        const std::size_t count = count_.load(std::memory_order_relaxed);
        const std::size_t chunk = chunk_.load(std::memory_order_relaxed);
        void* context = context_.load(std::memory_order_relaxed);
        RangeBody body = body_.load(std::memory_order_relaxed);
        for (;;) {
            if ((claim >> 32) != job) {
                return;
            }
            const std::size_t begin = std::size_t(claim & 0xFFFFFFFFull);
            if (begin >= count) {
                return;
            }
            const std::size_t end = std::min(begin + chunk, count);
            if (!claim_.compare_exchange_weak(claim, job << 32 | end, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
                continue;
            }
            body(context, begin, end, id);
            done_.fetch_add(end - begin, std::memory_order_release);
            claim = claim_.load(std::memory_order_acquire);
        }
    }

    std::mutex mutex_;
    std::vector<std::thread> workers_;
    uint64_t jobs_ = 0;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> claim_{kClosed};
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> chunk_{1};
    std::atomic<void*> context_{nullptr};
    std::atomic<RangeBody> body_{nullptr};
};

std::size_t chooseThreads() {
    unsigned hardware = std::thread::hardware_concurrency();
    return std::max<std::size_t>(1, hardware);
}

// The BLAS runs single-threaded inside the pool's regions: one set of threads for everything,
// so BLAS threads never spin against the pool's. The threads the BLAS started when it was loaded
// spin for a while before they sleep: they are stopped as the program starts.
const bool blasSingleThreaded = [] {
    openblas_set_num_threads(1);
    blas_thread_shutdown_();
    return true;
}();

Pool& pool() {
    static Pool instance = [] {
        std::size_t threads = chooseThreads();
        platform::log::write(platform::log::Level::debug, "Murmelo", "MLRuntime",
                             "compute: " + std::string(openblas_get_config()) + " single-threaded per call, " +
                                 std::to_string(threads) + " pool threads");
        return Pool(threads);
    }();
    return instance;
}

void blasCall(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
              int ldb, float beta, float* c, int ldc) {
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a,
                lda, b, ldb, beta, c, ldc);
}

} // namespace

std::size_t computeThreads() {
    return pool().threads();
}

void sgemm(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc) {
    const std::size_t threads = pool().threads();
    // One block per thread: each block packs its share of the operands once.
    if (threads > 1 && m >= int(threads) * 32) {
        parallelFor(threads, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t part = begin; part < end; ++part) {
                const int r0 = int(std::size_t(m) * part / threads), r1 = int(std::size_t(m) * (part + 1) / threads);
                const float* blockA = transA ? a + r0 : a + std::size_t(r0) * lda;
                blasCall(transA, transB, r1 - r0, n, k, alpha, blockA, lda, b, ldb, beta, c + std::size_t(r0) * ldc, ldc);
            }
        });
    } else if (threads > 1 && n >= int(threads) * 64) {
        parallelFor(threads, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t part = begin; part < end; ++part) {
                const int c0 = int(std::size_t(n) * part / threads), c1 = int(std::size_t(n) * (part + 1) / threads);
                const float* blockB = transB ? b + std::size_t(c0) * ldb : b + c0;
                blasCall(transA, transB, m, c1 - c0, k, alpha, a, lda, blockB, ldb, beta, c + c0, ldc);
            }
        });
    } else {
        sgemmSerial(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    }
}

void sgemmSerial(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                 int ldb, float beta, float* c, int ldc) {
    pool(); // the BLAS's threading is set with the pool
    blasCall(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void sgemmBlasThreaded(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda,
                       const float* b, int ldb, float beta, float* c, int ldc) {
    const std::size_t threads = pool().threads();
    openblas_set_num_threads(int(threads));
    blasCall(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    openblas_set_num_threads(1);
}

void parallelFor(std::size_t count, std::size_t grain, void* context, RangeBody body) {
    if (count == 0) {
        return;
    }
    Pool& shared = pool();
    grain = std::max<std::size_t>(1, grain);
    std::size_t threads = shared.threads();
    // A few chunks per thread balance uneven bodies without making chunks tiny.
    std::size_t chunk = std::max(grain, (count + threads * 4 - 1) / (threads * 4));
    if (threads == 1 || count <= grain || !shared.tryRun(count, chunk, context, body)) {
        body(context, 0, count, 0);
    }
}

} // namespace platform::ml::runtime
