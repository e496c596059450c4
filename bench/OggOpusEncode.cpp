// Speed of turning 16 kHz speech into an Ogg/Opus upload on one thread, in seconds of audio per
// second ("audio_s_per_s"); the goal is at least 200. The speech is espeak-ng's, made once into
// the temporary folder and repeated to a two-minute file window.
#include "MurmeloCore/Cloud/OggOpus.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "Platform/Media/OpusEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

constexpr double kSeconds = 120;

std::vector<float> speech() {
    auto dir = std::filesystem::temp_directory_path() / "murmelo-bench-opus";
    std::filesystem::create_directories(dir);
    const auto path = (dir / "speech.wav").string();
    if (!std::filesystem::exists(path)) {
        const std::string cmd =
            "espeak-ng -v en -s 150 -w '" + path +
            "' 'The quarterly review moved to Thursday. We agreed to ship the new encoder after one more "
            "week of testing, and Anna will send the notes to everyone before the call ends.' </dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("espeak-ng failed: " + cmd);
    }
    auto once = ondrel::AudioProcessor::loadAudioAsFloatArray(path, ondrel::AudioInputConfig::ChannelMode::sumChannels());
    if (once.empty()) throw std::runtime_error("no speech in " + path);
    std::vector<float> out;
    while (out.size() < kSeconds * 16000) out.insert(out.end(), once.begin(), once.end());
    out.resize(static_cast<size_t>(kSeconds * 16000));
    return out;
}

void encode(benchmark::State& state) {
    const auto samples = speech();
    size_t bytes = 0;
    for (auto _ : state) {
        auto encoded = murmelo::OggOpus::encode(samples, platform::media::OpusEncoder::packets);
        bytes = encoded.data.size();
        benchmark::DoNotOptimize(encoded.data.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
    state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8 / kSeconds / 1000;
}

} // namespace

BENCHMARK(encode)->Unit(benchmark::kMillisecond)->UseRealTime();
