/*
 * Records one monitor for the system target, or one stream per playback id otherwise, and passes
 * each block through the mixer and the converter to onSamples. Streams carry a key and a serial,
 * so queued data and end reports find their place again after a tap was replaced. start() prepares
 * format, channel count and mixer before the first stream opens, because the queue reads them
 * without the mutex. Failures after the start release everything under the mutex and call onError
 * after unlocking, since a callback may take the same mutex through stop().
 */
#include "Murmelo/Live/ProcessTap.h"

#include "Murmelo/Live/TapMixer.h"
#include "Murmelo/Shared/AppLog.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace murmelo {

using platform::audio::AudioBackend;
using platform::audio::AudioError;
using platform::audio::AudioServer;
using platform::audio::CaptureHandlers;
using platform::audio::CaptureRequest;
using platform::audio::CaptureStream;
using platform::audio::ClientStream;
using platform::audio::noIndex;
using platform::audio::SampleFormat;
using platform::dispatch::SerialQueue;
using platform::media::AVAudioFormat;
using platform::media::AVAudioPCMBuffer;

namespace {
constexpr uint32_t wholeSystem = noIndex; // the mixer's key for the system capture
}

struct ProcessTap::Core : std::enable_shared_from_this<Core> {
    explicit Core(AudioBackend& b) : backend(b), queue(std::make_shared<SerialQueue>("mrm.tap")) {}

    struct Stream {
        std::unique_ptr<CaptureStream> stream;
        uint64_t serial = 0; // tells a stale end report from one about the current stream
    };

    AudioBackend& backend;
    const std::shared_ptr<SerialQueue> queue;

    // Set by start() before the first stream opens; read on the queue.
    std::function<void(std::vector<float>)> onSamples;
    std::function<void(const CoreAudioError&)> onError;
    std::optional<AVAudioFormat> format;
    uint32_t channels = 0;
    // Atomic: deliver() reads it without the mutex.
    std::atomic<bool> running{false};

    // Queue only.
    PCMConverter converter;
    std::unique_ptr<TapMixer> mixer;

    // Under mutex.
    std::mutex mutex;
    // Stays true even when start() fails, so another run needs a new ProcessTap.
    bool started = false;
    bool failed = false;
    std::unique_ptr<AudioServer> server;
    SampleFormat captureFormat;
    uint32_t defaultMonitor = noIndex;
    std::unique_ptr<CaptureStream> whole;
    std::map<uint32_t, Stream> taps;    // by playback stream
    // Counts every attach across all ids, so a serial is never used twice within a run.
    uint64_t serials = 0;

    void start(const Target& target, std::function<void(std::vector<float>)> samples,
               std::function<void(const CoreAudioError&)> error) {
        std::lock_guard lock(mutex);
        if (started) throw std::logic_error("a ProcessTap runs once");
        started = true;
        onSamples = std::move(samples);
        onError = std::move(error);
        std::weak_ptr<Core> weak = weak_from_this();
        platform::audio::ServerHandlers handlers;
        handlers.onLost = [weak, q = queue](const AudioError& e) {
            q->async([weak, e] {
                if (auto self = weak.lock()) self->lost(e);
            });
        };
        server = backend.connect("Murmelo tap", std::move(handlers));
        try {
            const auto info = server->serverInfo();
            const auto sink = server->sink(info.defaultSink);
            // All taps record in the default output's format, whichever output their stream plays
            // on, so the mixer gets blocks of equal rate and channel count.
            captureFormat = sink.format;
            defaultMonitor = sink.monitorSource;
            format = AVAudioFormat::make(platform::media::AVAudioCommonFormat::pcmFormatFloat32, captureFormat.rate,
                                         captureFormat.channels, true);
            if (!format) throw CoreAudioError("tap format", -1);
            channels = captureFormat.channels;
            mrmLog("tap: format " + rateText(captureFormat.rate) + " Hz, " + std::to_string(channels) +
                   " ch, interleaved=true");
            // A tenth of a second in frames: 4800 at 48000 Hz.
            mixer = std::make_unique<TapMixer>(channels, captureFormat.rate / 10);
            // Set before a stream opens, or deliver() would drop the first blocks.
            running = true;
            if (target.kind == Target::Kind::system) {
                // The serial is 0 because streamEnded() does not compare it for the system
                // capture.
                whole = server->record({std::to_string(defaultMonitor), captureFormat, noIndex, "Murmelo system capture"},
                                       handlersFor(wholeSystem, 0));
            } else {
                size_t attached = 0;
                for (uint32_t id : target.ids) {
                    auto input = server->playbackStream(id);
                    if (!input) continue; // ended since it was listed
                    attach(id, *input);
                    ++attached;
                }
                // Some ids may be gone, but with none left the capture would run without ever
                // hearing anything.
                if (attached == 0) throw CoreAudioError("tap target", -1);
            }
        } catch (...) {
            release();
            throw;
        }
    }

    // Under mutex. Taps one playback stream on the monitor of the output it plays on.
    void attach(uint32_t id, const ClientStream& input) {
        uint32_t monitor = defaultMonitor; // PipeWire shows a stream unlinked at first
        if (input.device != noIndex) monitor = server->sink(std::to_string(input.device)).monitorSource;
        // Taken before record(), because the handlers need it: if the stream ends while it is
        // being opened, the report waits for the mutex and then finds the matching entry in taps.
        const uint64_t serial = ++serials;
        auto stream = server->record({std::to_string(monitor), captureFormat, id, "Murmelo tap"}, handlersFor(id, serial));
        taps[id] = {std::move(stream), serial};
    }

    CaptureHandlers handlersFor(uint32_t key, uint64_t serial) {
        CaptureHandlers h;
        h.onData = [weak = weak_from_this(), q = queue, key, n = channels](const float* samples, size_t frames) {
            // Copied so that the queued block does not depend on the callback's memory; 480 stereo
            // frames are 960 floats.
            std::vector<float> copy(samples, samples + frames * n);
            q->async([weak, key, frames, copy = std::move(copy)] {
                if (auto self = weak.lock()) self->deliver(key, copy.data(), frames);
            });
        };
        h.onFailed = [weak = weak_from_this(), q = queue, key, serial](const AudioError& e) {
            q->async([weak, key, serial, e] {
                if (auto self = weak.lock()) self->streamEnded(key, serial, e);
            });
        };
        return h;
    }

    // On the queue.
    void deliver(uint32_t key, const float* samples, size_t frames) {
        if (!running) return;
        std::vector<float> mixed = mixer->push(key, samples, frames);
        if (mixed.empty()) return;
        // The mixer returns interleaved samples; 960 of them in 2 channels are 480 frames.
        const auto count = static_cast<platform::media::AVAudioFrameCount>(mixed.size() / channels);
        auto buffer = AVAudioPCMBuffer::make(*format, count);
        if (!buffer) return;
        buffer->setFrameLength(count);
        std::copy(mixed.begin(), mixed.end(), buffer->floatChannelData()[0]);
        std::vector<float> converted = converter.convert(*buffer);
        if (!converted.empty() && onSamples) onSamples(std::move(converted));
    }

    // On the queue: the server ended one of our streams.
    void streamEnded(uint32_t key, uint64_t serial, const AudioError& error) {
        std::optional<AudioError> failure;
        {
            std::lock_guard lock(mutex);
            // After a stop or an earlier failure the connection is gone, so no report may get past
            // here.
            if (!running) return;
            if (key == wholeSystem) {
                failure = error; // the default output itself went away
            } else {
                auto it = taps.find(key);
                // A tap may have been attached again while this report waited: with serial 5 in
                // taps, a report about 3 must not remove it.
                if (it == taps.end() || it->second.serial != serial) return;
                // Erased before attach(), which puts the new stream and serial under the same key.
                taps.erase(it);
                try {
                    // PulseAudio ends a tap when its stream moves to another output: follow it.
                    auto input = server->playbackStream(key);
                    if (!input) {
                        // The mixer is fed by key, so the ended stream has to be taken out there
                        // as well.
                        mixer->remove(key);
                        mrmLog("tap: stream " + std::to_string(key) + " ended");
                        return;
                    }
                    attach(key, *input);
                    mrmLog("tap: stream " + std::to_string(key) + " moved, tapped again");
                } catch (const AudioError& e) {
                    // One tap that cannot be attached again ends the whole capture, even with
                    // others still running.
                    failure = e;
                }
            }
            if (failure) {
                failed = true;
                release();
            }
        }
        if (!failure) return;
        mrmLog(std::string("tap: ") + failure->what());
        if (onError) onError(*failure);
    }

    // On the queue: the connection to the server ended.
    void lost(const AudioError& error) {
        {
            std::lock_guard lock(mutex);
            // A failed streamEnded() has already reported; the same run must not call onError
            // twice.
            if (!running || failed) return;
            failed = true;
            release();
        }
        mrmLog(std::string("tap: ") + error.what());
        if (onError) onError(error);
    }

    // Under mutex.
    void release() {
        running = false;
        // Streams close before the connection they belong to.
        taps.clear();
        whole.reset();
        server.reset();
    }
};

ProcessTap::ProcessTap(AudioBackend& backend) : core_(std::make_shared<Core>(backend)) {}

ProcessTap::~ProcessTap() { stop(); }

void ProcessTap::start(const Target& target) {
    core_->start(target, onSamples, onError);
}

void ProcessTap::stop() {
    {
        std::lock_guard lock(core_->mutex);
        core_->release();
    }
    // A callback already running on the queue finishes before stop() returns; later ones see
    // the tap stopped.
    core_->queue->sync([] {});
}

} // namespace murmelo
