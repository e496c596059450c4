#pragma once
// The live capture's engine: one connection to the sound server, one input source (the default
// input unless a device is set), a tap that receives the source's audio in blocks, and a record
// stream while running. The source's own rate and channel count are recorded (32-bit float,
// interleaved); the tap converts.
//
// Thread contract: setCurrentDevice, installTap, removeTap, start, pause and stop come from one
// caller at a time (the processor's control lock), never from the tap itself. The tap runs on
// the server's loop thread, one block at a time, and is never called once pause(), stop() or the
// destructor has returned.
#include "Platform/Audio/AudioServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

class AudioEngine {
public:
    // frames interleaved frames of inputFormat().
    using TapBlock = std::function<void(const float* samples, size_t frames)>;

    // Connects to the server; throws platform::audio::AudioError.
    explicit AudioEngine(platform::audio::AudioBackend& backend);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Records from the source whose index is `device`; throws AudioError when there is none (the
    // engine keeps its source then).
    void setCurrentDevice(uint32_t device);
    // The source's format (the default input's unless a device was set); throws AudioError.
    platform::audio::SampleFormat inputFormat();

    // The tap receives blocks of bufferSize frames (a shorter last one is kept for the next block).
    void installTap(uint32_t bufferSize, TapBlock block);
    void removeTap();

    // Opens the record stream; nothing when running. Throws AudioError.
    void start();
    // Closes the record stream; the tap stays installed.
    void pause();
    // Closes the record stream and drops what the tap had gathered.
    void stop();
    bool isRunning() const;

private:
    struct Tap;
    std::unique_ptr<platform::audio::AudioServer> server_;
    std::optional<platform::audio::Device> source_;
    std::shared_ptr<Tap> tap_;
    std::unique_ptr<platform::audio::CaptureStream> stream_;
};

} // namespace ondrel
