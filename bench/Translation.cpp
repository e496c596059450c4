// The translator on a generated base-sized model (the Opus-MT size: 512 wide, 6 + 6 layers, 8
// heads, 58101 tokens): sentences per second for a batch of 16 rows of 10-20 words, greedy and
// beam 4, and the time to translate one row of 15 words, greedy (goal: at most 150 ms).
//
// A word is taken as 1.3 pieces, each row ends with "</s>". A random model never chooses "</s>",
// so every row decodes to its limit, set to the source row's length (about what a translation of
// the row holds); the figures are those of output as long as the input.
//
// The model is generated once into $TMPDIR/murmelo-bench-models/translator-base (delete it to
// regenerate).
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/layers/Translator.h"
#include "Platform/ML/runtime/stages/TranslatorModel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

using namespace platform::ml;

namespace {

const runtime::Translator& translator() {
    static std::shared_ptr<const runtime::Translator> loaded = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto folder = std::filesystem::path(tmp ? tmp : "/tmp") / "murmelo-bench-models" / "translator-base";
        if (!std::filesystem::exists(folder / runtime::kTranslatorStageFolder / "model.json")) {
            runtime::writeTranslatorModel(folder, runtime::baseTranslatorDimensions(), 4, runtime::randomTranslatorTensors(7));
        }
        return runtime::loadTranslatorFolder(folder);
    }();
    return *loaded;
}

std::vector<int> row(int words, std::mt19937& random) {
    const auto& d = translator().dimensions();
    std::uniform_int_distribution<int> token(1, d.vocabulary - 2);
    std::vector<int> tokens(std::size_t(words * 13 / 10));
    for (auto& t : tokens) t = token(random);
    tokens.push_back(d.endToken);
    return tokens;
}

void batch(benchmark::State& state) {
    const int beams = int(state.range(0));
    std::mt19937 random(5);
    std::vector<std::vector<int>> rows;
    std::size_t longest = 0;
    for (int i = 0; i < 16; ++i) {
        rows.push_back(row(10 + (i * 10) / 15, random)); // 10 to 20 words
        longest = std::max(longest, rows.back().size());
    }
    runtime::TranslateOptions options{.beams = beams, .maxLength = int(longest)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(translator().translate(rows, options));
    }
    state.counters["sentences/s"] = benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = double(runtime::computeThreads());
}

void firstRow(benchmark::State& state) {
    std::mt19937 random(6);
    const std::vector<std::vector<int>> rows = {row(15, random)};
    runtime::TranslateOptions options{.beams = 1, .maxLength = int(rows[0].size())};
    for (auto _ : state) {
        benchmark::DoNotOptimize(translator().translate(rows, options));
    }
}

} // namespace

BENCHMARK(batch)->Name("TranslateBatch16/beams")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(firstRow)->Name("TranslateOneRow15Words/greedy")->Unit(benchmark::kMillisecond)->UseRealTime();
