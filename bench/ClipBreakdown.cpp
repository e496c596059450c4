// Where one short clip's time goes: loading the engine, the mel of the first and of a later
// window, the encoder, the decoder's predictions, and everything else in the decoding loop (logits
// filters, sampling, caches, windowing, bookkeeping) per decoded token. Reading the audio file
// is counted apart.
//
// Two models: the trained test model on a clip spoken by espeak-ng (greedy, language detected, as
// `ondrel-cli transcribe` runs it), and a generated base-sized model whose random weights are held
// to a fixed number of text tokens by a filter that raises one token above all others (one write,
// so the filter itself costs nothing worth counting).
//
// Each iteration makes a fresh engine and transcribes the clip twice: the first run gives the
// first-window mel, the second everything else.
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/ML/Float16.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include "support/WhisperTokenizerFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t tokensPerWindow = 24;
const char* const sentence = "the boy found the old book and mother made good food";

// Raises one token to the largest half-precision value: a text token until the window holds
// tokensPerWindow of them, then the end of text.
class FixedLengthFilter final : public ondrel::LogitsFiltering {
public:
    FixedLengthFilter(int64_t specialTokenBegin, int64_t endToken) : specialTokenBegin_(specialTokenBegin), endToken_(endToken) {}
    platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const override {
        int64_t text = 0;
        for (auto it = tokens.rbegin(); it != tokens.rend() && *it < specialTokenBegin_; ++it) ++text;
        logits.setValue(text < tokensPerWindow ? 1000 + text : endToken_, 65504.0);
        return logits;
    }

private:
    int64_t specialTokenBegin_;
    int64_t endToken_;
};

struct Fixture {
    fs::path scratch;
    fs::path model;
    fs::path clip;
    bool generated = false;
};

struct Fixtures {
    std::map<std::string, Fixture> byName;
    ~Fixtures() {
        for (auto& [name, fixture] : byName) {
            std::error_code ignored;
            fs::remove_all(fixture.scratch, ignored);
        }
    }
};

Fixture& fixture(const std::string& name) {
    static Fixtures fixtures;
    if (auto found = fixtures.byName.find(name); found != fixtures.byName.end()) return found->second;
    Fixture f;
    f.scratch = fs::temp_directory_path() / ("bench-clip-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(f.scratch);
    f.clip = f.scratch / "clip.wav";
    const std::string speak = "espeak-ng -v en-us -s 160 -w '" + f.clip.string() + "' '" + sentence + "' >/dev/null 2>&1";
    if (std::system(speak.c_str()) != 0) throw std::runtime_error("espeak-ng failed");
    if (name == "test") {
        f.model = fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/speech-model";
    } else {
        f.model = f.scratch / "model";
        f.generated = true;
        platform::ml::runtime::writeWhisperModel(f.model, platform::ml::runtime::WhisperDimensions::base(),
                                                 platform::ml::runtime::randomWhisperTensors(1));
        testsupport::WhisperTokenizerOptions tokenizerOptions;
        tokenizerOptions.vocabulary = testsupport::WhisperTokenizerVocabulary::multilingual;
        testsupport::WhisperTokenizerFixture::write(f.model, tokenizerOptions);
    }
    return fixtures.byName.emplace(name, std::move(f)).first->second;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void clipBreakdown(benchmark::State& state, const std::string& name) {
    const Fixture& f = fixture(name);
    ondrel::OndrelConfig config;
    config.modelFolder = f.model.string();
    config.tokenizerFolder = f.model;
    config.download = false;
    config.load = true;
    ondrel::DecodingOptions options;
    if (f.generated) {
        // 50257 is the end of text of the multilingual vocabulary and the first special token.
        config.logitsFilters = std::vector<std::shared_ptr<ondrel::LogitsFiltering>>{std::make_shared<FixedLengthFilter>(50257, 50257)};
        options.language = "en";
        options.detectLanguage = false;
        options.temperatureFallbackCount = 0;
    }

    std::map<std::string, double> sums;
    int runs = 0;
    for (auto _ : state) {
        const auto loadStart = Clock::now();
        auto engine = ondrel::Ondrel::create(config);
        const double load = milliseconds(Clock::now() - loadStart);
        const auto firstStart = Clock::now();
        auto first = engine->transcribeResult(f.clip.string(), options);
        const double firstClip = milliseconds(Clock::now() - firstStart);
        const auto secondStart = Clock::now();
        auto second = engine->transcribeResult(f.clip.string(), options);
        const double clip = milliseconds(Clock::now() - secondStart);
        if (!first || !second) {
            state.SkipWithError("no result");
            return;
        }
        state.SetIterationTime((load + firstClip) / 1000);
        const auto& t = second->timings.get();
        const double tokens = t.totalDecodingLoops;
        const double model = (t.audioLoading + t.logmels + t.encoding + t.decodingPredictions) * 1000;
        sums["load_ms"] += load;
        sums["tokenizer_ms"] += engine->currentTimings().tokenizerLoadTime * 1000;
        sums["decoderLoad_ms"] += engine->currentTimings().decoderLoadTime * 1000;
        sums["encoderLoad_ms"] += engine->currentTimings().encoderLoadTime * 1000;
        sums["firstMel_ms"] += first->timings.get().logmels * 1000;
        // Start-up to the first window: loading (tokenizer included) and the first window's mel.
        sums["startup_ms"] += load + first->timings.get().logmels * 1000;
        sums["firstClip_ms"] += firstClip;
        sums["audio_ms"] += t.audioLoading * 1000;
        sums["mel_ms"] += t.logmels * 1000;
        sums["encoder_ms"] += t.encoding * 1000;
        sums["predictions_ms"] += t.decodingPredictions * 1000;
        sums["clip_ms"] += clip;
        sums["tokens"] += tokens;
        sums["otherPerToken_ms"] += tokens > 0 ? (clip - model) / tokens : 0;
        // Parts of the other work, per token.
        sums["filteringPerToken_ms"] += tokens > 0 ? t.decodingFiltering * 1000 / tokens : 0;
        sums["samplingPerToken_ms"] += tokens > 0 ? t.decodingSampling * 1000 / tokens : 0;
        ++runs;
        benchmark::DoNotOptimize(second);
    }
    for (const auto& [counter, sum] : sums) state.counters[counter] = runs ? sum / runs : 0;
}

} // namespace

BENCHMARK_CAPTURE(clipBreakdown, testModel, std::string("test"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(clipBreakdown, base, std::string("base"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
