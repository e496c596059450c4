#pragma once
// Captures the sound other applications play: the playback streams of one application (each
// stream tapped on its own and summed), or everything the default output plays (its monitor).
// Blocks arrive 16 kHz mono on the tap's serial queue "mrm.tap" through onSamples.
//
// On PulseAudio a tap ends when its stream moves to another output; the tap follows the stream
// and attaches again. A stream that ends is dropped; the owner re-targets when the application
// opens new ones. A tap's first block comes late on PulseAudio unless an OutputKeeper was opened
// before it. The system capture cannot leave any process out: it hears this program too.
//
// Thread contract: start() and stop() come from the owner's queue. onSamples and onError run on
// "mrm.tap" and are set before start(); none runs once stop() has returned (a callback may call
// stop() itself). onError comes at most once per run: the server went away,
// or a tap that had to attach again could not; the capture has then ended. stop() is safe at any
// time, more than once, and after the server has gone; destroying the tap calls it.
#include "Murmelo/Live/PCM.h"
#include "Platform/Audio/AudioServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace murmelo {

class ProcessTap {
public:
    struct Target {
        enum class Kind { processes, system };
        Kind kind = Kind::system;
        std::vector<uint32_t> ids;

        // Exactly these playback streams (an AudioAppGroup's processObjects).
        static Target processes(std::vector<uint32_t> ids) { return {Kind::processes, std::move(ids)}; }
        // Everything the default output plays. The exclusions cannot be honoured by the server
        // and are kept only for the owner's bookkeeping.
        static Target system(std::vector<uint32_t> ids = {}) { return {Kind::system, std::move(ids)}; }
    };

    explicit ProcessTap(platform::audio::AudioBackend& backend = platform::audio::pulseAudio());
    ~ProcessTap();
    ProcessTap(const ProcessTap&) = delete;
    ProcessTap& operator=(const ProcessTap&) = delete;

    // Throws CoreAudioError, having cleaned up. On return the capture runs.
    void start(const Target& target);
    void stop();

    std::function<void(std::vector<float>)> onSamples;
    std::function<void(const CoreAudioError&)> onError;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace murmelo
