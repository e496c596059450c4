#pragma once
// Keeps one low-latency record stream open on the default output's monitor while it runs, and
// throws what it records away. On PulseAudio an output that nothing records at low latency
// renders far ahead, and a tap opened then gets its first block late: here about 450 ms after
// the start, against about 15 ms with a keeper opened earlier (a keeper opened together with the
// tap does not help). The live session opens one when it starts, before any tap. PipeWire has no
// such delay; there the keeper opens nothing.
//
// Thread contract: start() and stop() come from the owner's queue; there are no callbacks. A
// keeper that the server ends is simply gone. stop() is safe at any time and more than once;
// destroying the keeper calls it.
#include "Murmelo/Live/PCM.h"
#include "Platform/Audio/AudioServer.h"

#include <memory>

namespace murmelo {

class OutputKeeper {
public:
    explicit OutputKeeper(platform::audio::AudioBackend& backend = platform::audio::pulseAudio());
    ~OutputKeeper();
    OutputKeeper(const OutputKeeper&) = delete;
    OutputKeeper& operator=(const OutputKeeper&) = delete;

    // Throws CoreAudioError, having cleaned up; failing only costs the taps their quick start.
    void start();
    void stop();

private:
    platform::audio::AudioBackend& backend_;
    std::unique_ptr<platform::audio::AudioServer> server_;
    std::unique_ptr<platform::audio::CaptureStream> stream_;
};

} // namespace murmelo
