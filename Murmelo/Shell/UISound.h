#pragma once
// The two ticks that mark the start and the end of a live transcription, from the bundle's
// "sounds" folder, played through the desktop's sound theme service (libcanberra, on PulseAudio)
// at 0.35 of full volume. A missing file is reported once and then stays silent.
// Thread contract: main thread only.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmelo::shell {

enum class UISound { start, stop };

struct UISounds {
    static constexpr double volume = 0.35;
    static std::string_view rawValue(UISound sound);
    // "sounds/tick-start.wav", "sounds/tick-stop.wav".
    static const std::array<std::string, 2>& bundledFiles();
    // A repeated cue restarts its tick instead of overlapping it.
    static void play(UISound sound);
    // The folder the ticks are read from; by default the bundle's. For tests.
    static void setResourceFolder(std::filesystem::path folder);
};

} // namespace murmelo::shell
