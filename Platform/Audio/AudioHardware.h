#pragma once
// The machine's audio devices, as the engine's device listing asks for them: the device list,
// each device's name, and the channel counts of its input streams. The PulseAudio backend
// answers from one snapshot of the server's sources taken by devices().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

using AudioObjectID = uint32_t;

class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    enum class Status { ok, countFailed, listFailed };
    // Every device in the platform's order (countFailed: the server cannot be reached; listFailed:
    // it did not hand over its list).
    virtual Status devices(std::vector<AudioObjectID>& ids) = 0;
    // Nothing when the name cannot be read.
    virtual std::optional<std::string> deviceName(AudioObjectID id) = 0;
    // The channel count of each input stream (empty for a device without input); nothing when
    // the configuration cannot be read.
    virtual std::optional<std::vector<uint32_t>> inputStreamChannels(AudioObjectID id) = 0;
};

// PulseAudio (also served by PipeWire's pulse server): the sources of the default server; a
// sink's monitor source counts as a device without input.
std::unique_ptr<AudioHardware> makePulseAudioHardware();

} // namespace platform::audio
