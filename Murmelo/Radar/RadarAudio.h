#pragma once
// What the call radar reads from the sound server: the applications with streams, and a watch that
// says when streams come, go, pause or resume and when a client leaves. The PulseAudio one
// (PulseRadarAudio) reads through AudioApps and subscribes to sink-input, source-output and client
// events; the tests script a fake.
//
// Thread contract: groups() is called on the radar's queue; the watch's callbacks run on any
// thread (the sound server's loop) and must only post.
#include "Murmelo/Live/AudioApps.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {
class AudioBackend;
}

namespace murmelo::radar {

// Dropping it ends the watch; no callback runs once the destructor has returned.
class RadarWatch {
public:
    virtual ~RadarWatch() = default;
};

class RadarAudio {
public:
    using Filter = std::function<bool(const std::string& id)>;

    virtual ~RadarAudio() = default;
    // Every application with a stream; recording is read only for the ids the filter accepts.
    virtual std::vector<AudioApps::Group> groups(const Filter& readInputOf) = 0;
    // `changed`: some stream or client changed. Null when the server cannot be watched.
    virtual std::unique_ptr<RadarWatch> watch(std::function<void()> changed) = 0;
};

// The sound server of this desktop (PulseAudio or pipewire-pulse), through AudioApps.
std::shared_ptr<RadarAudio> makePulseRadarAudio(AudioApps::Environment env = AudioApps::Environment::system());

} // namespace murmelo::radar
