#include "Murmelo/Shell/UISound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using murmelo::shell::UISound;
using murmelo::shell::UISounds;
namespace fs = std::filesystem;

namespace {

// The peak of what the null sink plays while `play` runs, recorded from its monitor. The null sink
// plays out a long buffer, so the recording runs on for seconds.
double recordedPeak(const std::function<void()>& play) {
    auto file = fs::path(::testing::TempDir()) / ("tick-" + std::to_string(::getpid()) + ".raw");
    std::string command = "timeout -s INT 4 parec --latency-msec=20 --device=murmelo_test.monitor --format=s16le "
                          "--rate=44100 --channels=1 > '" + file.string() + "' 2>/dev/null &";
    if (std::system(command.c_str()) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    play();
    std::this_thread::sleep_for(std::chrono::milliseconds(3800));
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(file);
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto s = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return peak / 32767.0;
}

} // namespace

TEST(UISoundPulse, TheStartTickIsHeard) {
    UISounds::setResourceFolder(fs::path(MURMELO_SOURCE_DIR) / "resources");
    EXPECT_GT(recordedPeak([] { UISounds::play(UISound::start); }), 0.005);
}
