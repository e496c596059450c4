// Decode speed of a 10-minute compressed file to 16 kHz mono floats, in seconds of audio per
// second ("audio_s_per_s"). The fixtures are made once with ffmpeg into the temporary folder.
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Core/Constants.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

constexpr double kSeconds = 600;

std::string fixture(const std::string& extension, const std::string& codec) {
    auto dir = std::filesystem::temp_directory_path() / "murmelo-bench-audio";
    std::filesystem::create_directories(dir);
    auto path = (dir / ("ten-minutes." + extension)).string();
    if (!std::filesystem::exists(path)) {
        // A chord with a slow tremolo: a signal the encoders cannot reduce to nothing.
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.7*t))+"
                                "0.2*sin(2*PI*1330*t):s=44100:d=" +
                                std::to_string(static_cast<int>(kSeconds)) + "\" -ac 2 " + codec + " '" + path +
                                "' </dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
    }
    return path;
}

void decode(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        auto samples = ondrel::AudioProcessor::loadAudioAsFloatArray(path, ondrel::AudioInputConfig::ChannelMode::sumChannels());
        benchmark::DoNotOptimize(samples.data());
        if (samples.size() + 16 < kSeconds * ondrel::Constants::sampleRate) state.SkipWithError("short decode");
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}

void BM_DecodeMp3(benchmark::State& state) { decode(state, fixture("mp3", "-c:a libmp3lame -b:a 128k")); }
void BM_DecodeM4a(benchmark::State& state) { decode(state, fixture("m4a", "-c:a aac -b:a 128k")); }
void BM_DecodeOpus(benchmark::State& state) { decode(state, fixture("ogg", "-c:a libopus -b:a 64k")); }

} // namespace

BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeM4a)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOpus)->Unit(benchmark::kMillisecond)->UseRealTime();
