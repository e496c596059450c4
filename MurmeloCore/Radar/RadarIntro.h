#pragma once
// When to show the one-time card that introduces the radar: after a call transcribed by hand.
#include <optional>
#include <string_view>

namespace murmelo {

struct RadarIntro {
    static constexpr double minSeconds = 120; // live seconds before the card may appear

    // True when a session started from the popover or panel listens to a catalogue application
    // (by its catalogue or Linux id), has been live at least minSeconds, the card was never answered,
    // the radar is off and a transcription could start.
    static bool due(std::optional<std::string_view> origin, std::optional<std::string_view> appId,
                    double liveSeconds, bool introDone, bool radarOn, bool modelReady);
};

} // namespace murmelo
