// Per-token cost of the decoding step outside the model: the logits filters and the token sampler
// on a Whisper-size vocabulary (51865 half-precision logits). Each iteration starts from a fresh
// copy of the logits (the filters write into them); BM_CopyLogits is that copy alone.
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Platform/ML/MLMultiArray.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

using namespace ondrel;
using platform::ml::Float16;
using platform::ml::MLMultiArray;

constexpr int64_t vocabulary = 51865;

// Built once, on the first call, by the lambda that initialises the static; later calls return the
// same array. The fixed seed 7 gives every benchmark in a run the same logits, so their times can
// be compared.
const MLMultiArray& templateLogits() {
    static const MLMultiArray logits = [] {
        MLMultiArray array({1, 1, vocabulary}, platform::ml::MLMultiArrayDataType::float16);
        std::mt19937 random(7);
        std::normal_distribution<float> normal(0.0f, 3.0f);
        auto* data = array.data<Float16>();
        for (int64_t i = 0; i < vocabulary; ++i) data[i] = Float16(normal(random));
        return array;
    }();
    return logits;
}

// Hands out one shared buffer, so each call overwrites what the previous caller wrote into it, and
// a returned reference holds fresh logits only until the next call. Reusing it keeps allocation
// out of the timed loops.
MLMultiArray& freshLogits() {
    static MLMultiArray scratch({1, 1, vocabulary}, platform::ml::MLMultiArrayDataType::float16);
    std::memcpy(scratch.dataPointer(), templateLogits().dataPointer(), size_t(vocabulary) * sizeof(Float16));
    return scratch;
}

// A multilingual prompt with timestamps and a few sampled tokens.
std::vector<int64_t> tokens() {
    SpecialTokens s;
    return {s.startOfTranscriptToken, s.englishToken, s.transcribeToken, s.timeTokenBegin, 2425, 1002, 11, 50414};
}

// The baseline: subtract its time from the others to get the cost of the filter or sampler alone.
void BM_CopyLogits(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(freshLogits().dataPointer());
}
BENCHMARK(BM_CopyLogits);

void BM_TimestampRules(benchmark::State& state) {
    // The 4 matches the four special tokens that open tokens(), so index 4 is 2425, the first
    // ordinary token.
    const TimestampRulesFilter filter(SpecialTokens(), 4, std::nullopt, true);
    const auto list = tokens();
    for (auto _ : state) benchmark::DoNotOptimize(filter.filterLogits(freshLogits(), list).dataPointer());
}
BENCHMARK(BM_TimestampRules);

void BM_LanguageFilter(benchmark::State& state) {
    std::unordered_set<int64_t> languages;
    // The upper bound is exclusive: 50259 to 50357, 99 ids.
    for (int64_t t = 50259; t < 50358; ++t) languages.insert(t);
    const LanguageLogitsFilter filter(languages, vocabulary, 0);
    const std::vector<int64_t> list = {SpecialTokens().startOfTranscriptToken};
    for (auto _ : state) benchmark::DoNotOptimize(filter.filterLogits(freshLogits(), list).dataPointer());
}
BENCHMARK(BM_LanguageFilter);

void BM_SampleGreedy(benchmark::State& state) {
    GreedyTokenSampler sampler(Float16(0.0f), DecodingOptions().topK, SpecialTokens().endToken);
    const auto list = tokens();
    // One log probability per token, eight zeros here, built outside the loop so that it is not
    // timed.
    const std::vector<float> logProbs(list.size(), 0.0f);
    for (auto _ : state) benchmark::DoNotOptimize(sampler.update(list, freshLogits(), logProbs).tokens.back());
}
BENCHMARK(BM_SampleGreedy);

void BM_SampleTopK(benchmark::State& state) {
    // Unlike BM_SampleGreedy, the temperature is above zero, so the pick is drawn at random
    // instead of being the largest logit.
    GreedyTokenSampler sampler(Float16(0.4f), DecodingOptions().topK, SpecialTokens().endToken, 3);
    const auto list = tokens();
    const std::vector<float> logProbs(list.size(), 0.0f);
    for (auto _ : state) benchmark::DoNotOptimize(sampler.update(list, freshLogits(), logProbs).tokens.back());
}
BENCHMARK(BM_SampleTopK);

} // namespace
