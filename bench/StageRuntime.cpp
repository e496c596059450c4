// The ML runtime's stage kinds on generated tiny- and base-sized Whisper models: mel time per
// window, encoder time per window (with its achieved GFLOP/s next to the BLAS's own on the same
// matrix shapes), decoder time per token at cache lengths 1 and 200 (next to the time it takes to
// read the decoder's half-precision weights once at the measured memory bandwidth, and the time to
// read everything a step must read: weights, the cross-attention keys and values of the window and
// the attended self-attention cache), the decoder's weight bytes streamed through the runtime's own
// matrix-vector kernel in one parallel pass (what the step could reach on this machine), peak memory.
//
// Models are generated once into $TMPDIR/murmelo-bench-models (delete it to regenerate). Peak
// memory is the process's: run one size at a time (--benchmark_filter='/0/' or '/1/') to read it
// per model.
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/kernels/Gemv.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace platform::ml;
using platform::ml::runtime::WhisperDimensions;

namespace {

WhisperDimensions dimensionsFor(int size) {
    WhisperDimensions d = size == 0 ? WhisperDimensions::tiny() : WhisperDimensions::base();
    d.multilingual = false; // no prefill table: not measured here
    return d;
}

std::filesystem::path modelFolder(int size) {
    const char* tmp = std::getenv("TMPDIR");
    auto folder = std::filesystem::path(tmp ? tmp : "/tmp") / "murmelo-bench-models" / (size == 0 ? "tiny" : "base");
    if (!std::filesystem::exists(folder / "TextDecoder.mlmodelc" / "model.json")) {
        runtime::writeWhisperModel(folder, dimensionsFor(size), runtime::randomWhisperTensors(7));
    }
    return folder;
}

struct Loaded {
    std::shared_ptr<MLModel> mel, encoder, decoder;
};

Loaded& models(int size) {
    static std::map<int, Loaded> loaded;
    auto it = loaded.find(size);
    if (it == loaded.end()) {
        auto folder = modelFolder(size);
        it = loaded.emplace(size, Loaded{MLModel::load(folder / "MelSpectrogram.mlmodelc"),
                                         MLModel::load(folder / "AudioEncoder.mlmodelc"),
                                         MLModel::load(folder / "TextDecoder.mlmodelc")})
                 .first;
    }
    return it->second;
}

MLMultiArray testAudio() {
    MLMultiArray audio({480000}, MLMultiArrayDataType::float32);
    float* samples = audio.data<float>();
    uint32_t noise = 1;
    for (int i = 0; i < 480000; ++i) {
        noise = noise * 1664525u + 1013904223u;
        samples[i] = 0.3f * std::sin(0.05f * float(i)) + 0.05f * (float(noise >> 8) / 16777216.0f - 0.5f);
    }
    return audio;
}

void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

MLFeatureValue encoderOutput(int size) {
    static std::map<int, MLFeatureValue> cache;
    auto it = cache.find(size);
    if (it == cache.end()) {
        auto& m = models(size);
        auto features = m.mel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(testAudio())}}));
        auto encoded = m.encoder->prediction(
            MLDictionaryFeatureProvider({{"melspectrogram_features", *features->featureValue("melspectrogram_features")}}));
        it = cache.emplace(size, *encoded->featureValue("encoder_output_embeds")).first;
    }
    return it->second;
}

// Runs in a forked child, where the parent's pool threads do not exist: plain threads here.
double bandwidthRun() {
    const std::size_t count = std::size_t(1) << 28; // 1 GiB of floats
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<float> buffer(count, 1.0f);
    std::vector<double> sums(threads, 0.0);
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (std::size_t worker = 0; worker < threads; ++worker) {
            workers.emplace_back([&, worker] {
                const std::size_t begin = count * worker / threads, end = count * (worker + 1) / threads;
                float s[16] = {};
                for (std::size_t i = begin; i + 16 <= end; i += 16) {
                    for (int j = 0; j < 16; ++j) {
                        s[j] += buffer[i + j];
                    }
                }
                for (float v : s) {
                    sums[worker] += v;
                }
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        benchmark::DoNotOptimize(sums.data());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(count * sizeof(float)) / seconds);
    }
    return best;
}

// Bytes per second of reading a buffer far larger than the caches with every compute thread (best
// of a few runs), measured in a child process so that its gigabyte stays out of the peak memory
// the other benchmarks report.
double measuredBandwidth() {
    static const double bandwidth = [] {
        int channel[2];
        if (pipe(channel) != 0) {
            return 0.0;
        }
        pid_t child = fork();
        if (child == 0) {
            double value = bandwidthRun();
            ssize_t written = write(channel[1], &value, sizeof(value));
            _exit(written == sizeof(value) ? 0 : 1);
        }
        double value = 0;
        close(channel[1]);
        if (read(channel[0], &value, sizeof(value)) != sizeof(value)) {
            value = 0;
        }
        close(channel[0]);
        waitpid(child, nullptr, 0);
        return value;
    }();
    return bandwidth;
}

void BM_MelPerWindow(benchmark::State& state) {
    auto& m = models(0);
    MLDictionaryFeatureProvider input({{"audio", MLFeatureValue(testAudio())}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.mel->prediction(input));
    }
    state.counters["realtime_factor"] = benchmark::Counter(30.0, benchmark::Counter::kIsIterationInvariantRate);
    reportPeakMemory(state);
}

// Multiply-adds of the encoder's matrix products (convolutions as im2col products, projections,
// attention scores and mixing).
double encoderFlops(const WhisperDimensions& d) {
    const double t = d.audioContext, w = d.audioState, m = d.melCount;
    double flops = 2 * (2 * t) * (3 * m) * w + 2 * t * (3 * w) * w;
    flops += d.audioLayers * (2 * t * w * 3 * w + 2 * t * w * w + 2 * 2 * t * w * 4 * w + 2 * 2 * t * t * w);
    return flops;
}

void BM_EncoderPerWindow(benchmark::State& state) {
    const int size = int(state.range(0));
    auto& m = models(size);
    auto features = m.mel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(testAudio())}}));
    MLDictionaryFeatureProvider input({{"melspectrogram_features", *features->featureValue("melspectrogram_features")}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.encoder->prediction(input));
    }
    state.counters["GFLOP/s"] =
        benchmark::Counter(encoderFlops(dimensionsFor(size)) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    reportPeakMemory(state);
}

// The same matrix products straight through cblas_sgemm: the limit for the encoder.
void BM_EncoderMatrixProductsOnly(benchmark::State& state) {
    const WhisperDimensions d = dimensionsFor(int(state.range(0)));
    const bool blasThreads = state.range(1) == 1; // 0: blocks on the runtime's pool, 1: the BLAS's own threads
    const int t = d.audioContext, w = d.audioState, m = d.melCount;
    auto gemm = [&](bool transB, int rows, int cols, int inner, const float* a, int lda, const float* b, int ldb,
                    float* c, int ldc) {
        if (blasThreads) {
            runtime::sgemmBlasThreaded(false, transB, rows, cols, inner, 1.0f, a, lda, b, ldb, 0.0f, c, ldc);
        } else {
            runtime::sgemm(false, transB, rows, cols, inner, 1.0f, a, lda, b, ldb, 0.0f, c, ldc);
        }
    };
    std::vector<float> a(size_t(2 * t) * 4 * w, 0.01f), b(size_t(4 * w) * 3 * w, 0.01f), c(size_t(t) * std::max(t, 4 * w), 0.0f);
    auto product = [&](int rows, int cols, int inner, bool transB) {
        gemm(transB, rows, cols, inner, a.data(), inner, b.data(), transB ? inner : cols, c.data(), cols);
    };
    std::vector<float> big(size_t(t) * t, 0.01f);
    for (auto _ : state) {
        product(2 * t, w, 3 * m, true);
        product(t, w, 3 * w, true);
        for (int l = 0; l < d.audioLayers; ++l) {
            product(t, 3 * w, w, true);
            for (int h = 0; h < d.audioHeads; ++h) {
                const int hw = w / d.audioHeads;
                gemm(true, t, t, hw, a.data(), 3 * w, a.data(), 3 * w, big.data(), t);
                gemm(false, t, hw, t, big.data(), t, a.data(), 3 * w, c.data(), w);
            }
            product(t, w, w, true);
            product(t, 4 * w, w, true);
            product(t, w, 4 * w, true);
        }
    }
    state.counters["GFLOP/s"] = benchmark::Counter(encoderFlops(d) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

MLMultiArray intArray(int32_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<int32_t>()[0] = value;
    return array;
}

double decoderWeightBytes(const WhisperDimensions& d) {
    const double w = d.textState;
    // token embedding (also the output projection) + per layer: self q,k,v,o, cross q,o, MLP 8 w^2
    return 2.0 * (double(d.vocabulary) * w + d.textLayers * (4 * w * w + 2 * w * w + 8 * w * w));
}

// Half-precision keys and values a step reads besides the weights: the cross-attention cache of the
// window (every layer, every frame) and the attended positions of the self-attention cache.
double decoderCacheBytes(const WhisperDimensions& d, int length) {
    const double w = d.textState;
    return 2.0 * 2.0 * d.textLayers * w * (double(d.audioContext) + double(length + 1));
}

void BM_DecoderPerToken(benchmark::State& state) {
    const int size = int(state.range(0));
    const int length = int(state.range(1));
    const WhisperDimensions d = dimensionsFor(size);
    auto& m = models(size);
    const int64_t rows = int64_t(d.textLayers) * d.textState, positions = d.cachePositions;
    MLMultiArray keys({1, rows, 1, positions}, MLMultiArrayDataType::float16);
    MLMultiArray values({1, rows, 1, positions}, MLMultiArrayDataType::float16);
    MLMultiArray update({1, positions}, MLMultiArrayDataType::int32);
    MLMultiArray padding({1, positions}, MLMultiArrayDataType::float16);
    for (int64_t j = 0; j < positions; ++j) {
        update.setValue(j, j == length ? 1 : 0);
        padding.setValue(j, j <= length ? 0 : -10000);
    }
    for (int64_t i = 0; i < rows * positions; ++i) {
        keys.setValue(i, 0.01 * double(i % 97));
        values.setValue(i, 0.01 * double(i % 89));
    }
    MLDictionaryFeatureProvider input({{"input_ids", MLFeatureValue(intArray(50258))},
                                       {"cache_length", MLFeatureValue(intArray(length))},
                                       {"key_cache", MLFeatureValue(keys)},
                                       {"value_cache", MLFeatureValue(values)},
                                       {"kv_cache_update_mask", MLFeatureValue(update)},
                                       {"encoder_output_embeds", encoderOutput(size)},
                                       {"decoder_key_padding_mask", MLFeatureValue(padding)}});
    m.decoder->prediction(input); // cross keys and values of this window
    const double limit = decoderWeightBytes(d) / measuredBandwidth();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.decoder->prediction(input));
    }
    const double perToken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["weights_MB"] = decoderWeightBytes(d) / 1e6;
    state.counters["weight_read_ms"] = limit * 1e3;
    state.counters["x_weight_read"] = perToken / limit;
    const double everything = (decoderWeightBytes(d) + decoderCacheBytes(d, length)) / measuredBandwidth();
    state.counters["cache_MB"] = decoderCacheBytes(d, length) / 1e6;
    state.counters["x_all_read"] = perToken / everything;
    reportPeakMemory(state);
}

// The decoder's weight bytes as one [rows][D] half-precision matrix through the runtime's
// matrix-vector kernel, spread over the pool in one region: the streaming the decoder's kernels
// reach on this machine (compare with the decoder rows' weight_read_ms). Allocates the matrix:
// its peak memory is not the decoder's.
void BM_DecoderWeightsThroughGemv(benchmark::State& state) {
    const WhisperDimensions d = dimensionsFor(int(state.range(0)));
    const std::size_t cols = std::size_t(d.textState);
    const std::size_t rows = std::size_t(decoderWeightBytes(d) / 2.0) / cols;
    std::vector<uint16_t> weights(rows * cols, 0x2E66); // 0.1
    std::vector<float> x(cols, 1.0f), y(rows);
    const double limit = decoderWeightBytes(d) / measuredBandwidth();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        runtime::gemvHalf(weights.data(), x.data(), nullptr, y.data(), rows, cols);
        benchmark::DoNotOptimize(y.data());
    }
    const double perPass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["weight_read_ms"] = limit * 1e3;
    state.counters["x_weight_read"] = perPass / limit;
}

// Memory bandwidth: every compute thread sums its share of a 1 GiB buffer.
void BM_MemoryBandwidth(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(measuredBandwidth());
    }
    state.counters["GB/s"] = measuredBandwidth() / 1e9;
}

} // namespace

BENCHMARK(BM_MemoryBandwidth)->Iterations(1);
BENCHMARK(BM_MelPerWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncoderPerWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncoderMatrixProductsOnly)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecoderPerToken)->Args({0, 1})->Args({0, 200})->Args({1, 1})->Args({1, 200})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecoderWeightsThroughGemv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
