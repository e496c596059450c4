/*
 * Asks the audio hardware layer for device ids, then for each id its name and the channel counts
 * of its input streams, and keeps those with at least one input channel. An empty list may mean a
 * failed query, which is logged, or no input device.
 */
#include "Ondrel/Audio/AudioDevices.h"

#include "Platform/Audio/AudioHardware.h"
#include "QuarnelCore/Logging.h"

namespace ondrel {

std::vector<AudioDevice> AudioDeviceListing::getAudioDevices() {
    auto hardware = platform::audio::makePulseAudioHardware();
    return getAudioDevices(*hardware);
}

std::vector<AudioDevice> AudioDeviceListing::getAudioDevices(platform::audio::AudioHardware& hardware) {
    using quarnel::Logging;
    using Status = platform::audio::AudioHardware::Status;
    std::vector<uint32_t> ids;
    switch (hardware.devices(ids)) {
    case Status::countFailed:
        Logging::error("Error: Unable to get the number of audio devices.");
        return {};
    case Status::listFailed:
        Logging::error("Error: Unable to get the audio device IDs.");
        return {};
    case Status::ok:
        break;
    }
    std::vector<AudioDevice> devices;
    for (uint32_t id : ids) {
        std::string name = hardware.deviceName(id).value_or("");
        auto streams = hardware.inputStreamChannels(id);
        // Unreadable streams drop the device without a log line, whereas a missing name only
        // leaves the name empty.
        if (!streams) continue;
        uint64_t channels = 0;
        for (uint32_t c : *streams) channels += c;
        if (channels >= 1) devices.push_back(AudioDevice{id, std::move(name)});
    }
    return devices;
}

} // namespace ondrel
