/*
 * Records from one source and passes the samples to a tap that regroups them into blocks of the
 * requested size. The source is resolved on first need and then kept. Starting binds the installed
 * tap to a new stream, so a tap or device set while running takes effect only after the stream is
 * closed and started again.
 */
#include "Ondrel/Audio/AudioEngine.h"

#include <algorithm>

namespace ondrel {

using platform::audio::AudioError;

// Gathers the stream's blocks into blocks of the requested size; loop thread only.
struct AudioEngine::Tap {
    uint32_t bufferSize = 0;
    uint32_t channels = 1;
    TapBlock block;
    std::vector<float> pending;

    void receive(const float* samples, size_t frames) {
        // A size of 0 or 1 turns regrouping off, and blocks pass through as they arrive.
        if (bufferSize <= 1) {
            block(samples, frames);
            return;
        }
        pending.insert(pending.end(), samples, samples + frames * channels);
        const size_t wanted = size_t(bufferSize) * channels;
        size_t offset = 0;
        // With a size of 1024 and deliveries of 700 frames, the first yields nothing; the second
        // makes 1400, yielding one block and leaving 376 frames.
        while (pending.size() - offset >= wanted) {
            block(pending.data() + offset, bufferSize);
            offset += wanted;
        }
        // The pointers given out above point into this vector, so a block must copy what it wants
        // to keep.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }
};

AudioEngine::AudioEngine(platform::audio::AudioBackend& backend) : server_(backend.connect("Ondrel capture", {})) {}

AudioEngine::~AudioEngine() { stop(); }

void AudioEngine::setCurrentDevice(uint32_t device) { source_ = server_->source(std::to_string(device)); }

platform::audio::SampleFormat AudioEngine::inputFormat() {
    if (!source_) {
        const auto info = server_->serverInfo();
        if (info.defaultSource.empty()) throw AudioError("pa_context_get_source_info_by_name", 5);
        source_ = server_->source(info.defaultSource);
    }
    return source_->format;
}

void AudioEngine::installTap(uint32_t bufferSize, TapBlock block) {
    auto tap = std::make_shared<Tap>();
    tap->bufferSize = bufferSize;
    tap->block = std::move(block);
    tap_ = std::move(tap);
}

void AudioEngine::removeTap() {
    stream_.reset();
    tap_.reset();
}

void AudioEngine::start() {
    if (stream_) return;
    const auto format = inputFormat();
    platform::audio::CaptureHandlers handlers;
    if (tap_) {
        // The channel count must be set before the stream opens, as the loop thread uses it to
        // size its copies.
        tap_->channels = std::max<uint32_t>(1, format.channels);
        handlers.onData = [tap = tap_](const float* samples, size_t frames) { tap->receive(samples, frames); };
    }
    stream_ = server_->record({source_->name, format, platform::audio::noIndex, "Ondrel capture"}, std::move(handlers));
}

// Gathered samples stay in the tap, so after a restart they lead the next block.
void AudioEngine::pause() { stream_.reset(); }

void AudioEngine::stop() {
    // The stream has to close first, because the loop thread may be using the pending samples
    // until then.
    stream_.reset();
    if (tap_) tap_->pending.clear();
}

bool AudioEngine::isRunning() const { return stream_ != nullptr; }

} // namespace ondrel
