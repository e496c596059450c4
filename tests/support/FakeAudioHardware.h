/*
 * Answers device queries from a list the test fills: devices() gives the ids in list order, and
 * both lookups by id read the same entries.
 */
#pragma once
// A scripted device list for the engine's device listing.
#include "Platform/Audio/AudioHardware.h"

#include <map>

namespace testsupport::audio {

class FakeAudioHardware : public platform::audio::AudioHardware {
public:
    struct Device {
        std::optional<std::string> name;                   // nothing: unreadable
        std::optional<std::vector<uint32_t>> inputStreams; // nothing: unreadable
    };
    Status status = Status::ok;
    std::vector<std::pair<platform::audio::AudioObjectID, Device>> list;

    Status devices(std::vector<platform::audio::AudioObjectID>& ids) override {
        ids.clear();
        // ids is already empty here, so a failed call leaves no stale ids with the caller.
        if (status != Status::ok) return status;
        for (auto& [id, d] : list) ids.push_back(id);
        return Status::ok;
    }
    std::optional<std::string> deviceName(platform::audio::AudioObjectID id) override { return find(id).name; }
    std::optional<std::vector<uint32_t>> inputStreamChannels(platform::audio::AudioObjectID id) override {
        return find(id).inputStreams;
    }

private:
    // An id that isn't listed reads like a device whose name and streams are unreadable; for a
    // duplicate id the first entry wins.
    const Device& find(platform::audio::AudioObjectID id) {
        for (auto& [i, d] : list)
            if (i == id) return d;
        static const Device none;
        return none;
    }
};

} // namespace testsupport::audio
