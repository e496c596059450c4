// Real-time factor of transcribing a 10-minute file with generated tiny- and base-sized models.
// Random weights decode arbitrary tokens, so a logits filter forces every window to the same
// number of text tokens followed by the end of text: each window costs the same, run after run.
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Ondrel/Core/SpecialTokens.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include "bench/support/ForcedDecoding.h"
#include "support/WhisperTokenizerFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace {

constexpr int64_t tokensPerWindow = 24;
constexpr double fileSeconds = 600;

struct Fixture {
    std::filesystem::path folder;
    std::filesystem::path audio;
    std::shared_ptr<ondrel::Ondrel> engine;
};

// The generated models and the audio file are removed when the program ends.
struct Fixtures {
    std::map<std::string, Fixture> bySize;
    ~Fixtures() {
        for (auto& [size, fixture] : bySize) {
            fixture.engine.reset();
            std::error_code ignored;
            std::filesystem::remove_all(fixture.folder, ignored);
        }
    }
};

Fixture& fixture(const std::string& size) {
    static Fixtures fixtures;
    auto found = fixtures.bySize.find(size);
    if (found != fixtures.bySize.end()) return found->second;
    Fixture f;
    f.folder = std::filesystem::temp_directory_path() / ("bench-transcribe-" + size + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f.folder);
    auto dimensions = size == "base" ? platform::ml::runtime::WhisperDimensions::base() : platform::ml::runtime::WhisperDimensions::tiny();
    platform::ml::runtime::writeWhisperModel(f.folder / "model", dimensions, platform::ml::runtime::randomWhisperTensors(1));
    testsupport::WhisperTokenizerOptions tokenizerOptions;
    tokenizerOptions.vocabulary = testsupport::WhisperTokenizerVocabulary::multilingual;
    testsupport::WhisperTokenizerFixture::write(f.folder / "model", tokenizerOptions);
    f.audio = f.folder / "ten-minutes.wav";
    benchsupport::writeToneWav(f.audio, fileSeconds);

    ondrel::OndrelConfig config;
    config.modelFolder = (f.folder / "model").string();
    config.tokenizerFolder = f.folder / "model";
    config.download = false;
    config.load = true;
    // 50257 is the end of text and 50365 the first time token of the multilingual vocabulary.
    config.logitsFilters = std::vector<std::shared_ptr<ondrel::LogitsFiltering>>{std::make_shared<benchsupport::FixedLengthFilter>(50257, 50257, tokensPerWindow)};
    f.engine = ondrel::Ondrel::create(config);
    return fixtures.bySize.emplace(size, std::move(f)).first->second;
}

void transcribeFile(benchmark::State& state, const std::string& size) {
    auto& f = fixture(size);
    ondrel::DecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    options.withoutTimestamps = true;
    options.temperatureFallbackCount = 0;
    double windows = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = f.engine->transcribeResult(f.audio.string(), options);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        total += elapsed;
        ++runs;
        windows = result ? result->timings.get().totalDecodingWindows : 0;
        benchmark::DoNotOptimize(result);
    }
    // Seconds of work per second of audio.
    state.counters["realTimeFactor"] = runs ? total / runs / fileSeconds : 0;
    state.counters["windows"] = windows;
}

} // namespace

BENCHMARK_CAPTURE(transcribeFile, tiny, std::string("tiny"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(transcribeFile, base, std::string("base"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
