#include "Platform/ML/runtime/kernels/Compute.h"

#include "Platform/Log/Log.h"

#include <cblas.h>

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

// Workers spin briefly between regions (a decoder step runs dozens of short regions back to back)
// and then sleep on the generation counter.
constexpr int kSpinRounds = 1 << 14;

class Pool {
public:
    explicit Pool(std::size_t threads) {
        for (std::size_t id = 1; id < threads; ++id) {
            workers_.emplace_back([this, id] { serve(id); });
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
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return false;
        }
        count_ = count;
        chunk_ = chunk;
        context_ = context;
        body_ = body;
        next_.store(0, std::memory_order_relaxed);
        pending_.store(workers_.size(), std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        work(0);
        while (pending_.load(std::memory_order_acquire) != 0) {
            MURMELO_CPU_RELAX();
        }
        return true;
    }

private:
    void serve(std::size_t id) {
        uint64_t seen = 0;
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
            pending_.fetch_sub(1, std::memory_order_release);
        }
    }

    void work(std::size_t id) {
        for (;;) {
            std::size_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
            if (begin >= count_) {
                return;
            }
            body_(context_, begin, std::min(begin + chunk_, count_), id);
        }
    }

    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> pending_{0};
    std::size_t count_ = 0;
    std::size_t chunk_ = 1;
    void* context_ = nullptr;
    RangeBody body_ = nullptr;
};

std::size_t chooseThreads() {
    unsigned hardware = std::thread::hardware_concurrency();
    return std::max<std::size_t>(1, hardware);
}

Pool& pool() {
    static Pool instance = [] {
        std::size_t threads = chooseThreads();
        openblas_set_num_threads(static_cast<int>(threads));
        platform::log::write(platform::log::Level::debug, "Murmelo", "MLRuntime",
                             "compute: OpenBLAS " + std::string(openblas_get_config()) + ", " + std::to_string(threads) +
                                 " threads");
        return Pool(threads);
    }();
    return instance;
}

} // namespace

std::size_t computeThreads() {
    return pool().threads();
}

void sgemm(bool transA, bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           float beta, float* c, int ldc) {
    pool(); // the BLAS's threads are set with the pool
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a,
                lda, b, ldb, beta, c, ldc);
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
