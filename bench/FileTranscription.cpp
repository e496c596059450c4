// File transcription end to end (media source, window cutter, local decoder under the decode lock)
// against the engine's own whole-file transcription (as bench_transcribefile measures it), on the same
// 10-minute file and the same model, in one run:
//   - a base-sized generated model whose decoder is forced to 24 text tokens per window (random
//     weights decode arbitrary tokens, so every window costs the same);
//   - the trained test model (tests/fixtures/speech-model), which decodes freely.
// The engine runs twice: with bench_transcribefile's options (no timestamps, no fallback) and with the
// file decoder's (timestamps, up to three fallbacks), so that the second pair differs only in the
// windowing. Counters: audioSecPerSec (seconds of audio per second of work), windows, secPerWindow.
// Peak memory: each of file transcription and the engine's whole-file path runs in a child process
// of its own on 10 minutes and on 2 hours of audio (tiny-sized forced model), and the child's peak
// resident set is reported (peakMB): the file path streams, the engine's holds the whole file.
#include "Murmelo/Files/FileTranscriber.h"
#include "Murmelo/Files/LocalFileDecoder.h"
#include "Murmelo/Files/MediaSampleSource.h"
#include "Murmelo/Live/AsyncLock.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include "bench/support/ForcedDecoding.h"
#include "support/WhisperTokenizerFixture.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>

extern char** environ;

namespace {

constexpr int64_t tokensPerWindow = 24;
constexpr double fileSeconds = 600;
const std::string kSpeechModel = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

std::filesystem::path scratch() {
    static const auto folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("bench-filetranscription-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(scratch(), ignored);
    }
};

std::filesystem::path audioFile(double seconds) {
    const auto path = scratch() / ("audio-" + std::to_string(int(seconds)) + ".wav");
    if (!std::filesystem::exists(path)) benchsupport::writeToneWav(path, seconds);
    return path;
}

// A generated model of the size, forced to tokensPerWindow text tokens per window; or the trained model.
std::shared_ptr<ondrel::Ondrel> pipeline(const std::string& size) {
    static std::map<std::string, std::shared_ptr<ondrel::Ondrel>> pipelines;
    if (auto found = pipelines.find(size); found != pipelines.end()) return found->second;
    ondrel::OndrelConfig config;
    config.download = false;
    config.load = true;
    if (size == "speech") {
        config.modelFolder = kSpeechModel;
        config.tokenizerFolder = std::filesystem::path(kSpeechModel);
    } else {
        const auto folder = scratch() / ("model-" + size);
        auto dimensions = size == "base" ? platform::ml::runtime::WhisperDimensions::base() : platform::ml::runtime::WhisperDimensions::tiny();
        platform::ml::runtime::writeWhisperModel(folder, dimensions, platform::ml::runtime::randomWhisperTensors(1));
        testsupport::WhisperTokenizerOptions tokenizerOptions;
        tokenizerOptions.vocabulary = testsupport::WhisperTokenizerVocabulary::multilingual;
        testsupport::WhisperTokenizerFixture::write(folder, tokenizerOptions);
        config.modelFolder = folder.string();
        config.tokenizerFolder = folder;
        // 50257 is the end of text of the multilingual vocabulary.
        config.logitsFilters = std::vector<std::shared_ptr<ondrel::LogitsFiltering>>{std::make_shared<benchsupport::FixedLengthFilter>(50257, 50257, tokensPerWindow)};
    }
    return pipelines[size] = ondrel::Ondrel::create(config);
}

struct Measured {
    double seconds = 0;
    double windows = 0;
};

// The engine on the whole file, with bench_transcribefile's options, or with the file decoder's
// (timestamps on, up to three fallbacks), so that only the windowing differs.
Measured engineRun(ondrel::Ondrel& pipe, const std::filesystem::path& audio, bool fileOptions = false) {
    ondrel::DecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    options.withoutTimestamps = true;
    options.temperatureFallbackCount = 0;
    if (fileOptions) options = murmelo::LocalFileDecoder::options("en");
    const auto start = std::chrono::steady_clock::now();
    auto result = pipe.transcribeResult(audio.string(), options);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {elapsed, result ? double(result->timings.get().totalDecodingWindows) : 0};
}

// File transcription: media source, cutter, local decoder under a decode lock.
Measured fileRun(const std::shared_ptr<ondrel::Ondrel>& pipe, const std::filesystem::path& audio) {
    murmelo::AsyncLock decodes;
    auto decoder = std::make_shared<murmelo::LocalFileDecoder>(
        murmelo::LocalFileDecoder::Options{.load = [pipe] { return pipe; }, .decodes = &decodes});
    murmelo::FileTranscriber transcriber(
        0, {"en"}, [&](int64_t at) { return murmelo::MediaSampleSource::open(audio.string(), at); }, decoder,
        murmelo::FileTranscriber::localWindows(), true, [](std::string_view line) { std::cerr << line << "\n"; });
    double windows = 0;
    transcriber.onWindow = [&](const std::vector<murmelo::Row>&, int64_t, bool decoded) { windows += decoded; };
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = transcriber.run();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!std::holds_alternative<murmelo::FileTranscriber::Finished>(outcome)) std::cerr << "file transcription did not finish\n";
    return {elapsed, windows};
}

void report(benchmark::State& state, const Measured& m) {
    state.SetIterationTime(m.seconds);
    state.counters["audioSecPerSec"] = fileSeconds / m.seconds;
    state.counters["windows"] = m.windows;
    state.counters["secPerWindow"] = m.windows > 0 ? m.seconds / m.windows : 0;
}

void engineTranscription(benchmark::State& state, const std::string& model) {
    static Cleanup cleanup;
    auto pipe = pipeline(model);
    const auto audio = audioFile(fileSeconds);
    for (auto _ : state) report(state, engineRun(*pipe, audio));
}

void engineWithFileOptions(benchmark::State& state, const std::string& model) {
    static Cleanup cleanup;
    auto pipe = pipeline(model);
    const auto audio = audioFile(fileSeconds);
    for (auto _ : state) report(state, engineRun(*pipe, audio, true));
}

void fileTranscription(benchmark::State& state, const std::string& model) {
    static Cleanup cleanup;
    auto pipe = pipeline(model);
    const auto audio = audioFile(fileSeconds);
    for (auto _ : state) report(state, fileRun(pipe, audio));
}

// Runs `--memory-run=<path>:<seconds>` in a child process and answers its peak resident set in MB.
void peakMemory(benchmark::State& state, const std::string& path) {
    static Cleanup cleanup;
    const double seconds = double(state.range(0));
    audioFile(seconds); // written here, so the child only reads it
    for (auto _ : state) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string arg = "--memory-run=" + path + ":" + std::to_string(int(seconds)) + ":" + scratch().string();
        char* argv[] = {const_cast<char*>(self.c_str()), arg.data(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            return;
        }
        int status = 0;
        const auto start = std::chrono::steady_clock::now();
        ::waitpid(child, &status, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the measured run failed");
        // The child's own high-water mark (VmHWM): the rusage of a spawned child also counts the
        // parent's memory it shared before its exec.
        double kb = 0;
        std::ifstream(scratch() / ("peak-" + path + "-" + std::to_string(int(seconds)))) >> kb;
        state.counters["peakMB"] = kb / 1024.0;
        state.counters["audioSec"] = seconds;
    }
}

// The child's side of peakMemory: one run, nothing else.
int memoryRun(const std::string& spec) {
    const auto first = spec.find(':'), second = spec.find(':', first + 1);
    const std::string path = spec.substr(0, first);
    const double seconds = std::stod(spec.substr(first + 1, second - first - 1));
    const std::filesystem::path folder = spec.substr(second + 1);
    const auto audio = folder / ("audio-" + std::to_string(int(seconds)) + ".wav");
    ondrel::OndrelConfig config;
    config.download = false;
    config.load = true;
    config.modelFolder = (folder / "model-tiny").string();
    config.tokenizerFolder = folder / "model-tiny";
    config.logitsFilters = std::vector<std::shared_ptr<ondrel::LogitsFiltering>>{std::make_shared<benchsupport::FixedLengthFilter>(50257, 50257, tokensPerWindow)};
    auto pipe = ondrel::Ondrel::create(config);
    const Measured m = path == "file" ? fileRun(pipe, audio) : engineRun(*pipe, audio);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::ofstream(folder / ("peak-" + path + "-" + std::to_string(int(seconds)))) << std::stod(line.substr(6));
        }
    }
    return m.windows > 0 ? 0 : 1;
}

} // namespace

BENCHMARK_CAPTURE(engineTranscription, base, std::string("base"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(engineWithFileOptions, base, std::string("base"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(fileTranscription, base, std::string("base"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(engineTranscription, speech, std::string("speech"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(engineWithFileOptions, speech, std::string("speech"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(fileTranscription, speech, std::string("speech"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(peakMemory, file, std::string("file"))->Arg(600)->Arg(7200)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(peakMemory, engine, std::string("engine"))->Arg(600)->Arg(7200)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--memory-run=", 13) == 0) return memoryRun(argv[i] + 13);
    }
    // The memory runs' model is written here, before any child needs it.
    pipeline("tiny");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Cleanup cleanup;
    return 0;
}
