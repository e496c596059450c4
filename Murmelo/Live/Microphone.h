#pragma once
// Captures the default input device (the server's default source) in its own format and hands
// 16 kHz mono blocks to the owner on the microphone's serial queue "mrm.mic". A source that is
// the monitor of an output is no microphone and is refused. When the default input changes, or
// the server ends our stream (the device went away), onDeviceChange asks the owner to restart().
//
// Thread contract: start(), restart() and stop() come from the owner's queue. onSamples,
// onDeviceChange and onError run on "mrm.mic", are set before start(), and none runs once
// stop() has returned (a callback may call stop() itself). onError reports that
// capture has ended: the server went away, or a restart failed (the owner turns it into the
// page's "mic-failed"). stop() is safe at any time, more than once, and after the server has
// gone; destroying the microphone calls it.
#include "Murmelo/Live/PCM.h"
#include "Platform/Audio/AudioServer.h"

#include <functional>
#include <memory>
#include <vector>

namespace murmelo {

class Microphone {
public:
    explicit Microphone(platform::audio::AudioBackend& backend = platform::audio::pulseAudio());
    ~Microphone();
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // Throws CoreAudioError ("No microphone failed (-1)" when there is no usable input), having
    // cleaned up.
    void start();
    // Opens capture again on the current default input; does nothing before start() or after
    // stop(). A failure is logged and reported through onError; the microphone then stays stopped.
    void restart();
    void stop();

    // Whether this program may record: false only when the server refuses access. Opens a short
    // record stream on the default input; a missing device or server is for start() to report.
    static bool requestAccess(platform::audio::AudioBackend& backend = platform::audio::pulseAudio());

    std::function<void(std::vector<float>)> onSamples;
    std::function<void()> onDeviceChange;
    std::function<void(const CoreAudioError&)> onError;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace murmelo
