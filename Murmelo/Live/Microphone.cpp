/*
 * Turns server callbacks into queued work on one shared Core: each handler copies what it needs,
 * hops to the serial queue and finds the Core through a weak pointer, so work queued after
 * destruction does nothing. start() and restart() both open the stream through engineStart(),
 * which gives it a number that lets streamEnded() tell an old stream's end from the current one's.
 * The mutex guards connection, stream and flags between the owner's thread and the queue. The
 * callbacks run with the mutex released, because stop() takes it and std::mutex is not recursive.
 */
#include "Murmelo/Live/Microphone.h"

#include "Murmelo/Shared/AppLog.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace murmelo {

using platform::audio::AudioBackend;
using platform::audio::AudioError;
using platform::audio::AudioServer;
using platform::audio::CaptureHandlers;
using platform::audio::CaptureStream;
using platform::audio::noIndex;
using platform::audio::SampleFormat;
using platform::audio::ServerInfo;
using platform::dispatch::SerialQueue;
using platform::media::AVAudioFormat;
using platform::media::AVAudioPCMBuffer;

struct Microphone::Core : std::enable_shared_from_this<Core> {
    explicit Core(AudioBackend& b) : backend(b), queue(std::make_shared<SerialQueue>("mrm.mic")) {}

    AudioBackend& backend;
    const std::shared_ptr<SerialQueue> queue;

    // Set by start(); read on the queue.
    std::function<void(std::vector<float>)> onSamples;
    std::function<void()> onDeviceChange;
    std::function<void(const CoreAudioError&)> onError;

    // Queue only.
    PCMConverter converter;

    // Under mutex.
    std::mutex mutex;
    std::unique_ptr<AudioServer> server;
    bool observing = false; // started and not stopped: device changes count, restart() acts
    std::unique_ptr<CaptureStream> stream;
    std::string sourceName;
    uint64_t serial = 0;
    bool lostReported = false;
    // Atomic because deliver() checks it for every block without taking the mutex; writes happen
    // under the mutex.
    std::atomic<bool> running{false};

    void start(std::function<void(std::vector<float>)> samples, std::function<void()> deviceChange,
               std::function<void(const CoreAudioError&)> error) {
        std::lock_guard lock(mutex);
        onSamples = std::move(samples);
        onDeviceChange = std::move(deviceChange);
        onError = std::move(error);
        lostReported = false;
        std::weak_ptr<Core> weak = weak_from_this();
        platform::audio::ServerHandlers handlers;
        handlers.onLost = [weak, q = queue](const AudioError& e) {
            q->async([weak, e] {
                if (auto self = weak.lock()) self->lost(e);
            });
        };
        handlers.onDefaultsChanged = [weak, q = queue](const ServerInfo& info) {
            q->async([weak, source = info.defaultSource] {
                if (auto self = weak.lock()) self->defaultsChanged(source);
            });
        };
        server = backend.connect("Murmelo microphone", std::move(handlers));
        try {
            engineStart();
        } catch (...) {
            release();
            throw;
        }
        // Set last but under the same lock: a report queued while the stream was opening waits for
        // the mutex and then counts, and after a failed start it finds false and is dropped.
        observing = true;
    }

    // Under mutex: opens a record stream on the default source in the source's own format.
    void engineStart() {
        const ServerInfo info = server->serverInfo();
        if (info.defaultSource.empty()) throw CoreAudioError("No microphone", -1);
        const auto source = server->source(info.defaultSource);
        // With no real input, servers make an output's monitor the default source.
        if (source.monitorOfSink != noIndex || source.format.rate == 0 || source.format.channels == 0)
            throw CoreAudioError("No microphone", -1);
        mrmLog("mic: format " + rateText(source.format.rate) + " Hz, " + std::to_string(source.format.channels) + " ch");
        // The first stream gets 1 and the one opened by a restart 2, so an end report still queued
        // for 1 no longer matches serial and is ignored.
        const uint64_t current = ++serial;
        const SampleFormat format = source.format;
        CaptureHandlers handlers;
        handlers.onData = [weak = weak_from_this(), q = queue, format](const float* samples, size_t frames) {
            // The queued block owns its samples: 480 frames of 2 channels are copied as 960
            // interleaved floats.
            std::vector<float> copy(samples, samples + frames * format.channels);
            q->async([weak, format, copy = std::move(copy)] {
                if (auto self = weak.lock()) self->deliver(format, copy);
            });
        };
        handlers.onFailed = [weak = weak_from_this(), q = queue, current](const AudioError&) {
            q->async([weak, current] {
                if (auto self = weak.lock()) self->streamEnded(current);
            });
        };
        stream = server->record({source.name, format, noIndex, "Murmelo microphone"}, std::move(handlers));
        sourceName = source.name;
        running = true;
    }

    // Reuses the connection and replaces only the stream. A failure is returned, not thrown, and
    // observing stays true, so a later default change still reaches the owner and can lead to
    // another attempt.
    std::optional<CoreAudioError> restart() {
        std::lock_guard lock(mutex);
        if (!observing) return std::nullopt;
        stream.reset();
        running = false;
        try {
            engineStart();
            mrmLog("mic: restarted");
            return std::nullopt;
        } catch (const AudioError& e) {
            mrmLog(std::string("mic: restart failed ") + e.what());
            return e;
        }
    }

    // On the queue.
    void deliver(SampleFormat format, const std::vector<float>& samples) {
        // stop() clears this flag and then drains the queue, so blocks still waiting there fall
        // out here.
        if (!running) return;
        auto f = AVAudioFormat::make(platform::media::AVAudioCommonFormat::pcmFormatFloat32, format.rate,
                                     format.channels, true);
        if (!f) return;
        // engineStart() refused a source with 0 channels, so the division is defined; 960 floats
        // of 2 channels give 480 frames.
        const auto frames = static_cast<platform::media::AVAudioFrameCount>(samples.size() / format.channels);
        auto buffer = AVAudioPCMBuffer::make(*f, frames);
        if (!buffer) return;
        buffer->setFrameLength(frames);
        // Interleaved data lies wholly in plane 0, so one copy fills every channel.
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        auto converted = converter.convert(*buffer);
        if (!converted.empty() && onSamples) onSamples(std::move(converted));
    }

    // On the queue: the server ended our stream while the connection lives (the device went).
    void streamEnded(uint64_t which) {
        {
            std::lock_guard lock(mutex);
            // A restart may have replaced the stream while this report waited in the queue; the
            // current stream must not be closed for it.
            if (!observing || which != serial) return;
            stream.reset();
            running = false;
        }
        mrmLog("mic: the input device went away");
        if (onDeviceChange) onDeviceChange();
    }

    // On the queue.
    void defaultsChanged(const std::string& source) {
        {
            std::lock_guard lock(mutex);
            // A report that names the source already being recorded needs no restart.
            if (!observing || source == sourceName) return;
        }
        if (onDeviceChange) onDeviceChange();
    }

    // On the queue.
    void lost(const AudioError& error) {
        {
            std::lock_guard lock(mutex);
            if (!observing || lostReported) return;
            lostReported = true;
            stream.reset();
            running = false;
        }
        mrmLog(std::string("mic: ") + error.what());
        if (onError) onError(error);
    }

    // Under mutex.
    void release() {
        observing = false;
        running = false;
        stream.reset();
        server.reset();
    }
};

Microphone::Microphone(AudioBackend& backend) : core_(std::make_shared<Core>(backend)) {}

Microphone::~Microphone() { stop(); }

void Microphone::start() {
    stop(); // nothing of an earlier run may still read the callbacks
    core_->start(onSamples, onDeviceChange, onError);
}

void Microphone::restart() {
    if (auto failure = core_->restart()) {
        // Reported from the queue like the other callbacks. The work holds the Core strongly and
        // checks observing again, since stop() may run between the failure and this block.
        core_->queue->async([core = core_, error = *failure] {
            bool observing;
            {
                std::lock_guard lock(core->mutex);
                observing = core->observing;
            }
            if (observing && core->onError) core->onError(error);
        });
    }
}

void Microphone::stop() {
    {
        std::lock_guard lock(core_->mutex);
        core_->release();
    }
    // A callback already running on the queue finishes before stop() returns; later ones see
    // the microphone stopped.
    core_->queue->sync([] {});
}

bool Microphone::requestAccess(AudioBackend& backend) {
    try {
        auto server = backend.connect("Murmelo microphone check", {});
        const auto info = server->serverInfo();
        // The stream opens as one 16000 Hz channel and closes at return, before the connection,
        // since locals are destroyed in reverse order.
        auto stream = server->record({info.defaultSource, {16000, 1}, noIndex, "Murmelo microphone check"}, {});
        return true;
    } catch (const AudioError& e) {
        return !e.denied();
    }
}

} // namespace murmelo
