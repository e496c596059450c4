// Live latency of the local engine: two sources (the application's sound and the microphone) take
// turns speaking, fed in 0.1 s blocks at the pace of real time for 10 minutes (MURMELO_BENCH_LIVE_SECONDS
// shortens it). For each utterance the latency runs from the block that completes the 0.7 s of
// silence ending it to its final row; the silence itself is the engine's rule and is not counted.
// Models: the trained test model on espeak-ng speech, and a generated base-sized model whose decoder
// is forced to 24 text tokens a window (as in bench_transcribefile) on synthetic syllables.
// A latency that stays flat from the first minute to the last shows that the engine keeps up.
#include "Murmelo/Live/WhisperEngine.h"

#include "MurmeloCore/Live/Mixer.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include "bench/support/ForcedDecoding.h"
#include "support/WhisperTokenizerFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t block = 1600;

double feedSeconds() {
    const char* value = std::getenv("MURMELO_BENCH_LIVE_SECONDS");
    return value ? std::max(10.0, std::atof(value)) : 600.0;
}

std::vector<float> roomNoise(size_t count, uint32_t& state) {
    std::vector<float> out(count);
    for (float& x : out) {
        state = state * 1664525u + 1013904223u;
        x = 0.001f * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

// 2 to 4 s of tone with a quiet block in every second, like syllables.
std::vector<float> syllables(size_t index) {
    std::vector<float> out(size_t((2.0 + double(index % 5) * 0.5) * 16000));
    for (size_t i = 0; i < out.size(); ++i) {
        const bool pause = (i / block) % 10 == 5;
        out[i] = pause ? 0.0005f : 0.3f * float(std::sin(2 * M_PI * (180.0 + 20.0 * double(index % 4)) * double(i) / 16000.0));
    }
    return out;
}

std::vector<std::vector<float>> spokenSentences(const std::filesystem::path& folder) {
    const std::vector<std::pair<const char*, const char*>> sentences = {
        {"en-us", "the boy found the old book"}, {"ru", "сегодня очень хороший день"},
        {"en-us", "mother made good food"},      {"ru", "можно открыть окно"},
        {"en-us", "father read the letter again"}, {"ru", "большой красный дом"},
        {"en-us", "they live near the school"},  {"ru", "где здесь магазин"},
    };
    std::vector<std::vector<float>> out;
    for (size_t i = 0; i < sentences.size(); ++i) {
        const auto wav = folder / ("sentence-" + std::to_string(i) + ".wav");
        const std::string command = std::string("espeak-ng -v ") + sentences[i].first + " -s 160 -w '" + wav.string() + "' '" +
                                    sentences[i].second + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed: " + command);
        auto samples = ondrel::AudioProcessor::loadAudioAsFloatArray(
            wav.string(), ondrel::AudioInputConfig::ChannelMode::sumChannels(), 0.0, std::nullopt);
        size_t first = 0, last = samples.size();
        while (first < last && std::fabs(samples[first]) < 0.01f) ++first;
        while (last > first && std::fabs(samples[last - 1]) < 0.01f) --last;
        out.emplace_back(samples.begin() + first, samples.begin() + last);
    }
    return out;
}

struct Feed {
    std::vector<float> app, mic;
};

// Utterances take turns between the sources, 1.5 s apart; the silent source hears room noise.
Feed twoSources(double seconds, const std::function<std::vector<float>(size_t)>& utterance) {
    const size_t total = size_t(seconds * 16000) / block * block;
    Feed feed;
    uint32_t appNoise = 1, micNoise = 2;
    feed.app = roomNoise(total, appNoise);
    feed.mic = roomNoise(total, micNoise);
    size_t at = 16000;
    for (size_t k = 0;; ++k) {
        const auto spoken = utterance(k);
        if (at + spoken.size() + 24000 > total) break;
        auto& target = k % 2 ? feed.mic : feed.app;
        std::copy(spoken.begin(), spoken.end(), target.begin() + std::ptrdiff_t(at));
        at += spoken.size() + 24000;
    }
    return feed;
}

// Mixed-stream sample offsets at which 0.7 s of silence after speech is complete, by the engine's
// rule, with the block tick at which each arrives. The feed hands both sources in lockstep, so the
// mixed pieces are those the engine's own mixer makes.
std::vector<std::pair<int64_t, size_t>> silenceEnds(const Feed& feed) {
    murmelo::Mixer mixer;
    std::vector<float> recent;
    bool speech = false;
    int64_t silent = 0;
    std::vector<std::pair<int64_t, size_t>> ends;
    const size_t ticks = feed.app.size() / block;
    for (size_t t = 0; t < ticks; ++t) {
        for (auto [samples, source] : {std::pair{&feed.app, murmelo::Source::app}, std::pair{&feed.mic, murmelo::Source::mic}}) {
            const std::span<const float> piece(samples->data() + t * block, block);
            auto mixed = mixer.add(piece, source, int64_t(t * block));
            if (!mixed) continue;
            double sum = 0;
            for (float x : mixed->samples) sum += double(x) * double(x);
            const float rms = float(std::sqrt(sum / double(mixed->samples.size())));
            recent.push_back(rms);
            if (recent.size() > 30) recent.erase(recent.begin());
            if (rms > std::max(3.0f * *std::min_element(recent.begin(), recent.end()), 0.004f)) {
                speech = true;
                silent = 0;
            } else if (speech) {
                silent += int64_t(mixed->samples.size());
                if (silent >= 11200) {
                    ends.emplace_back(mixed->offset + int64_t(mixed->samples.size()), t);
                    speech = false;
                    silent = 0;
                }
            }
        }
    }
    return ends;
}

class Collector : public murmelo::EngineDelegate {
public:
    void engine(const murmelo::Row& row) override {
        if (!row.final) return;
        std::lock_guard guard(mutex);
        finals.push_back({row.end, Clock::now(), row.text});
    }
    void engine(murmelo::ErrorCode, const std::optional<std::string>&, bool) override {
        std::lock_guard guard(mutex);
        ++errors;
    }
    void engine(int) override {}
    void engineFinished() override {
        std::lock_guard guard(mutex);
        finished = Clock::now();
        done.notify_all();
    }

    struct Final {
        double end;
        Clock::time_point at;
        std::string text;
    };
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Final> finals;
    std::optional<Clock::time_point> finished;
    int errors = 0;
};

std::shared_ptr<ondrel::Ondrel> pipeline(const std::string& kind, const std::filesystem::path& folder) {
    ondrel::OndrelConfig config;
    config.download = false;
    config.load = true;
    if (kind == "trained") {
        const std::string model = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";
        config.modelFolder = model;
        config.tokenizerFolder = std::filesystem::path(model);
    } else {
        platform::ml::runtime::writeWhisperModel(folder / "model", platform::ml::runtime::WhisperDimensions::base(),
                                                 platform::ml::runtime::randomWhisperTensors(1));
        testsupport::WhisperTokenizerOptions tokenizerOptions;
        tokenizerOptions.vocabulary = testsupport::WhisperTokenizerVocabulary::multilingual;
        testsupport::WhisperTokenizerFixture::write(folder / "model", tokenizerOptions);
        config.modelFolder = (folder / "model").string();
        config.tokenizerFolder = folder / "model";
        // 50257 is the end of text of the multilingual vocabulary.
        config.logitsFilters = std::vector<std::shared_ptr<ondrel::LogitsFiltering>>{std::make_shared<benchsupport::FixedLengthFilter>(50257, 50257, 24)};
    }
    return ondrel::Ondrel::create(config);
}

void liveLatency(benchmark::State& state, const std::string& kind) {
    const auto folder = std::filesystem::temp_directory_path() / ("bench-live-" + kind + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const double seconds = feedSeconds();
    auto pipe = pipeline(kind, folder);
    Feed feed;
    std::vector<std::string> languages = {"en"};
    if (kind == "trained") {
        const auto sentences = spokenSentences(folder);
        feed = twoSources(seconds, [&](size_t k) { return sentences[k % sentences.size()]; });
        languages = {"en", "ru"};
    } else {
        feed = twoSources(seconds, syllables);
    }
    const auto ends = silenceEnds(feed);
    const size_t ticks = feed.app.size() / block;

    for (auto _ : state) {
        auto queue = std::make_shared<platform::dispatch::SerialQueue>("mrm.session");
        auto sink = std::make_shared<Collector>();
        murmelo::AsyncLock decodes;
        std::shared_ptr<murmelo::WhisperEngine> engine;
        queue->sync([&] {
            engine = std::make_shared<murmelo::WhisperEngine>(pipe, queue, languages,
                                                              murmelo::WhisperEngine::Options{.decodes = &decodes, .runDecode = {}});
            engine->setDelegate(sink);
        });
        // Each tick hands one block of each source to the session queue, on the real-time clock.
        std::vector<Clock::time_point> tickAt(ticks);
        const auto start = Clock::now();
        for (size_t t = 0; t < ticks; ++t) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * t));
            tickAt[t] = Clock::now();
            std::vector<float> app(feed.app.begin() + std::ptrdiff_t(t * block), feed.app.begin() + std::ptrdiff_t((t + 1) * block));
            std::vector<float> mic(feed.mic.begin() + std::ptrdiff_t(t * block), feed.mic.begin() + std::ptrdiff_t((t + 1) * block));
            queue->async([engine, app = std::move(app), mic = std::move(mic), t] {
                engine->append(app, murmelo::Source::app, int64_t(t * block));
                engine->append(mic, murmelo::Source::mic, int64_t(t * block));
            });
        }
        const auto finishAt = Clock::now();
        queue->async([engine] { engine->finish(); });
        {
            std::unique_lock lock(sink->mutex);
            sink->done.wait(lock, [&] { return sink->finished.has_value(); });
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

        // Each utterance's latency: its silence end to the first final row that reaches past it. When
        // the engine falls behind, one row carries several utterances, each with its own wait.
        std::vector<std::pair<double, double>> latencies; // (audio second of the silence end, latency)
        size_t next = 0;
        std::lock_guard guard(sink->mutex);
        for (const auto& [offset, tick] : ends) {
            while (next < sink->finals.size() && sink->finals[next].end * 16000 + 0.5 < double(offset)) ++next;
            if (next == sink->finals.size()) break;
            latencies.emplace_back(double(offset) / 16000, std::chrono::duration<double>(sink->finals[next].at - tickAt[tick]).count());
        }
        auto mean = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v) s += x;
            return v.empty() ? 0.0 : s / double(v.size());
        };
        std::vector<double> all, first, last;
        for (const auto& [second, latency] : latencies) {
            all.push_back(latency);
            if (second < 60) first.push_back(latency);
            if (second >= seconds - 60) last.push_back(latency);
        }
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        state.counters["utterances"] = double(ends.size());
        state.counters["measured"] = double(all.size());
        state.counters["finalRows"] = double(sink->finals.size());
        state.counters["latencyMean"] = mean(all);
        state.counters["latencyP95"] = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(0.95 * double(sorted.size())))];
        state.counters["latencyMax"] = sorted.empty() ? 0 : sorted.back();
        state.counters["latencyFirstMinute"] = mean(first);
        state.counters["latencyLastMinute"] = mean(last);
        state.counters["finishSeconds"] = std::chrono::duration<double>(*sink->finished - finishAt).count();
        state.counters["errors"] = sink->errors;
    }
    pipe.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

BENCHMARK_CAPTURE(liveLatency, trained, std::string("trained"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(liveLatency, base, std::string("base"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
namespace {

// For reading the latencies: one decode of a 3 s utterance with the base-sized model and the live
// engine's options, on this machine as loaded at the time.
void baseWindowDecode(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("bench-live-window-" + std::to_string(::getpid()));
    auto pipe = pipeline("base", folder);
    const auto samples = syllables(2);
    for (auto _ : state) {
        ondrel::DecodingOptions options;
        options.language = "en";
        options.detectLanguage = false;
        options.skipSpecialTokens = true;
        options.withoutTimestamps = true;
        const auto start = Clock::now();
        benchmark::DoNotOptimize(pipe->transcribe(samples, options));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    pipe.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

BENCHMARK(baseWindowDecode)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);
