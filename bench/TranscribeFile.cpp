// Real-time factor of transcribing a 10-minute file with generated tiny- and base-sized models.
// Random weights decode arbitrary tokens, so a logits filter forces every window to the same
// number of text tokens followed by the end of text: each window costs the same, run after run.
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Ondrel/Core/SpecialTokens.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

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

// Leaves one token selectable: a text token until the window holds tokensPerWindow of them, then
// the end of text.
class FixedLengthFilter final : public ondrel::LogitsFiltering {
public:
    FixedLengthFilter(int64_t specialTokenBegin, int64_t endToken) : specialTokenBegin_(specialTokenBegin), endToken_(endToken) {}
    platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const override {
        int64_t text = 0;
        for (auto it = tokens.rbegin(); it != tokens.rend() && *it < specialTokenBegin_; ++it) ++text;
        const int64_t keep = text < tokensPerWindow ? 1000 + text : endToken_;
        const int64_t count = logits.count();
        for (int64_t i = 0; i < count; ++i) logits.setValue(i, i == keep ? 0.0 : -std::numeric_limits<double>::infinity());
        return logits;
    }

private:
    int64_t specialTokenBegin_;
    int64_t endToken_;
};

void writeWav(const std::filesystem::path& path, double seconds) {
    const uint32_t rate = 16000, frames = uint32_t(seconds * rate), bytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 0.3 * std::sin(2 * M_PI * 220.0 * double(i) / rate) * (0.5 + 0.5 * std::sin(double(i) / rate));
        const double value = tone + 0.02 * (double(noise >> 8) / double(1u << 24) - 0.5);
        u16(uint16_t(int16_t(std::lround(value * 32767))));
    }
}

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
    writeWav(f.audio, fileSeconds);

    ondrel::OndrelConfig config;
    config.modelFolder = (f.folder / "model").string();
    config.tokenizerFolder = f.folder / "model";
    config.download = false;
    config.load = true;
    // 50257 is the end of text and 50365 the first time token of the multilingual vocabulary.
    config.logitsFilters = std::vector<std::shared_ptr<ondrel::LogitsFiltering>>{std::make_shared<FixedLengthFilter>(50257, 50257)};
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
