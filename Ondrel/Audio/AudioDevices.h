#pragma once
// The machine's audio input devices.
#include "Ondrel/Audio/AudioInputConfig.h"

#include <vector>

namespace platform::audio {
class AudioHardware;
}

namespace ondrel {

// Static operations only; AudioProcessor offers them under its own name.
class AudioDeviceListing {
public:
    // The input devices present now, in the platform's order (PulseAudio sources that are not
    // monitors of an output).
    static std::vector<AudioDevice> getAudioDevices();
    static std::vector<AudioDevice> getAudioDevices(platform::audio::AudioHardware& hardware);
};

} // namespace ondrel
