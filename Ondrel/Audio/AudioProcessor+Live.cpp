// The live half of AudioProcessor: an engine over the sound server, its tap, and the starts,
// pauses, resumes and stops of a capture.
#include "Ondrel/Audio/AudioEngine.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/Media/AudioConverter.h"
#include "QuarnelCore/Logging.h"

namespace ondrel {

using platform::audio::AudioError;
using platform::media::AVAudioCommonFormat;
using platform::media::AVAudioConverter;
using platform::media::AVAudioFormat;
using quarnel::Logging;

namespace {

// One captured block through the engine's converter, which keeps its filter's tail for the next
// block (a converter told that the stream ended would give nothing more).
std::vector<float> convertContinuing(const AVAudioPCMBufferPtr& block, AVAudioConverter& converter) {
    std::vector<float> samples;
    bool handedOver = false;
    const auto input = [&](platform::media::AVAudioFrameCount, platform::media::AVAudioConverterInputStatus& status)
        -> std::shared_ptr<const AVAudioPCMBuffer> {
        // The converter may ask for input repeatedly during one block. After the first request it
        // hears noDataNow rather than an end of stream, so it stays usable for the next block.
        if (handedOver) {
            status = platform::media::AVAudioConverterInputStatus::noDataNow;
            return nullptr;
        }
        handedOver = true;
        status = platform::media::AVAudioConverterInputStatus::haveData;
        return block;
    };
    // Sized for this one block: 1600 frames at 48 kHz, for example, come to about 533 at 16 kHz. A
    // larger output is not cut off, because the loop goes on with a new buffer while the status is
    // haveData.
    const auto capacity = static_cast<platform::media::AVAudioFrameCount>(converter.outputCapacity(block->frameLength())) + 64;
    while (true) {
        auto out = AVAudioPCMBuffer::make(converter.outputFormat(), capacity);
        if (!out) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
        std::string error;
        const auto status = converter.convert(*out, error, input);
        if (status == platform::media::AVAudioConverterOutputStatus::error)
            throw WhisperError::audioProcessingFailed("Error converting audio: " + error);
        const float* data = out->floatChannelData()[0];
        samples.insert(samples.end(), data, data + out->frameLength());
        if (status != platform::media::AVAudioConverterOutputStatus::haveData) return samples;
    }
}

} // namespace

// The back pointer that stream termination handlers go through. The mutex is held from the null
// check to the end of the use, so the destructor cannot get past clearing the pointer while a
// handler is still working on the processor.
struct AudioProcessor::Alive {
    explicit Alive(AudioProcessor* p) : processor(p) {}
    std::mutex mutex;
    AudioProcessor* processor;
};

AudioProcessor::AudioProcessor() : alive_(std::make_shared<Alive>(this)) {}

AudioProcessor::AudioProcessor(platform::audio::AudioBackend& backend) : AudioProcessor() { backend_ = &backend; }

AudioProcessor::~AudioProcessor() {
    {
        // This lock is released before controlMutex_ is taken. A termination handler holds it
        // while stopRecording waits for controlMutex_, so holding both here in the opposite order
        // could deadlock.
        std::lock_guard lock(alive_->mutex);
        alive_->processor = nullptr;
    }
    // The tap points at this object: no block may arrive once the members go.
    std::lock_guard lock(controlMutex_);
    teardownLocked();
}

// The process-wide server is looked up only when an engine is first built without a given backend.
// The function writes backend_ without locking; startRecordingLive and resumeRecordingLive reach
// it through setupEngine with controlMutex_ held.
platform::audio::AudioBackend& AudioProcessor::backend() {
    if (!backend_) backend_ = &platform::audio::pulseAudio();
    return *backend_;
}

// The caller shares ownership, so the engine object can outlive teardownLocked, which has removed
// its tap and stopped it by then.
std::shared_ptr<AudioEngine> AudioProcessor::audioEngine() const {
    std::lock_guard lock(controlMutex_);
    return audioEngine_;
}

void AudioProcessor::assignAudioInput(AudioEngine* engine, uint32_t inputDeviceID) {
    if (!engine) {
        Logging::error("Failed to access the audio unit of the input node.");
        return;
    }
    // Only AudioError is absorbed here, so setupEngine carries on with the engine's present input
    // when the device is refused.
    try {
        engine->setCurrentDevice(inputDeviceID);
        Logging::info("Successfully set input device.");
    } catch (const AudioError& e) {
        Logging::error("Error setting Audio Unit property: " + std::to_string(e.status()));
    }
}

std::shared_ptr<AudioEngine> AudioProcessor::setupEngine(std::optional<uint32_t> inputDeviceID) {
    auto engine = std::make_shared<AudioEngine>(backend());
    // The device is chosen before the format is read, because the rate and channel count below
    // shape both the tap's buffers and the converter.
    if (inputDeviceID) assignAudioInput(engine.get(), *inputDeviceID);
    const auto hardware = engine->inputFormat();
    // One plane per channel, so that the first plane is the first channel.
    const auto nodeFormat = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, hardware.rate, hardware.channels, false);
    if (!nodeFormat) throw WhisperError::audioProcessingFailed("Failed to create node format");
    const auto desired = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000.0, 1, false);
    if (!desired) throw WhisperError::audioProcessingFailed("Failed to create desired format");
    // One converter per engine, shared with the tap: it has to live across blocks to carry its
    // filter state from one to the next.
    std::shared_ptr<AVAudioConverter> converter = AVAudioConverter::make(*nodeFormat, *desired);
    if (!converter) throw WhisperError::audioProcessingFailed("Failed to create audio converter");

    // The engine (and with it the tap) is torn down before this processor goes away.
    engine->installTap(static_cast<uint32_t>(minBufferLength()),
                       [this, converter, format = *nodeFormat](const float* interleaved, size_t frames) {
        try {
            auto buffer = AVAudioPCMBuffer::make(format, static_cast<platform::media::AVAudioFrameCount>(frames));
            if (!buffer) return;
            // convertContinuing sizes its output from this length, so it is set before the block
            // is passed on.
            buffer->setFrameLength(static_cast<platform::media::AVAudioFrameCount>(frames));
            const uint32_t channels = format.channelCount();
            float* const* planes = buffer->floatChannelData();
            // Splits interleaved frames into planes: with 2 channels, frame 1 of channel 1 comes
            // from interleaved[3] and goes to planes[1][1].
            for (size_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < channels; ++c) planes[c][f] = interleaved[f * channels + c];
            std::vector<float> samples;
            if (format.sampleRate() != 16000.0) {
                try {
                    samples = convertContinuing(buffer, *converter);
                } catch (const WhisperError& e) {
                    Logging::error("Failed to resample buffer: " + e.message());
                    return;
                }
            } else {
                samples = convertBufferToArray(*buffer, 1024);
            }
            // Suppression comes before processBuffer, so the zeros reach the history, the energy
            // record and the callback alike, and the sample count still advances.
            suppressInputIfNeeded(samples);
            processBuffer(samples);
        } catch (const std::exception& e) {
            // Nothing may escape into the server's thread; the block is lost, capture goes on.
            Logging::error("Failed to process captured audio: " + std::string(e.what()));
        }
    });
    // Started last, once the tap is in place. If this throws, the local pointer releases the new
    // engine and audioEngine_ has not been touched.
    engine->start();
    return engine;
}

// The tap goes first, so that no further blocks are handed to this object while the engine stops.
// With no engine this does nothing, which makes a repeated stopRecording harmless.
void AudioProcessor::teardownLocked() {
    if (!audioEngine_) return;
    audioEngine_->removeTap();
    audioEngine_->stop();
    audioEngine_.reset();
}

void AudioProcessor::startRecordingLive(std::optional<uint32_t> inputDeviceID, BufferCallback callback) {
    std::lock_guard control(controlMutex_);
    // The engine being replaced must not append to the fresh capture.
    const bool wasRunning = audioEngine_ && audioEngine_->isRunning();
    if (audioEngine_) audioEngine_->pause();
    {
        // Both locks are held so that samples, energies and count are reset as one step, in the
        // order history, then inbox. recentAvg_ is emptied too, or the new capture's first blocks
        // would be measured against the old one's levels.
        std::lock_guard history(historyMutex_);
        std::lock_guard inbox(inboxMutex_);
        inbox_.clear();
        audioSamples_.clear();
        audioEnergy_.clear();
        recentAvg_.clear();
        sampleCount_ = 0;
    }
    std::shared_ptr<AudioEngine> engine;
    try {
        engine = setupEngine(inputDeviceID);
    } catch (...) {
        // A failed start leaves the earlier engine as it was.
        if (wasRunning) {
            // Only an engine that was running is started again; a paused one stays paused.
            try {
                audioEngine_->start();
            } catch (const AudioError& e) {
                Logging::error("Failed to restart the earlier capture: " + std::string(e.what()));
            }
        }
        // The inner handler has ended by now, so this passes on the error from setupEngine, not
        // one from the restart.
        throw;
    }
    if (audioEngine_) audioEngine_->removeTap();
    audioEngine_ = std::move(engine);
    // Set even when empty, which drops the callback of an earlier capture; resumeRecordingLive
    // keeps the current one in that case.
    setAudioBufferCallback(std::move(callback));
    // Reached only after a successful start; resumeRecordingLive compares its device with this
    // value.
    lastInputDevice_ = inputDeviceID;
}

AudioProcessing::StreamAndContinuation AudioProcessor::startStreamingRecordingLive(std::optional<uint32_t> inputDeviceID) {
    auto [stream, continuation] = AudioSampleStream::make();
    // The handler holds a weak pointer, so a stream that outlives the processor finds nothing to
    // lock, or a null processor, and returns.
    continuation.setOnTermination([alive = std::weak_ptr<Alive>(alive_)] {
        auto self = alive.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex);
        if (!self->processor) return;
        // Cleared before the stop, so that blocks processed until the teardown no longer go to the
        // ended stream.
        self->processor->setAudioBufferCallback({});
        self->processor->stopRecording();
    });
    try {
        startRecordingLive(inputDeviceID, [continuation](const std::vector<float>& block) { continuation.yield(block); });
    } catch (...) {
        // The error travels through the stream: the caller still gets a normal return and meets
        // the failure when reading.
        continuation.finish(std::current_exception());
    }
    return {stream, continuation};
}

// The engine and its tap stay in place, so resumeRecordingLive for the same device only has to
// start it again.
void AudioProcessor::pauseRecording() {
    std::lock_guard control(controlMutex_);
    if (audioEngine_) audioEngine_->pause();
}

void AudioProcessor::resumeRecordingLive(std::optional<uint32_t> inputDeviceID, BufferCallback callback) {
    std::lock_guard control(controlMutex_);
    if (inputDeviceID == lastInputDevice_) {
        if (audioEngine_) audioEngine_->start();
    } else {
        // Built before the current engine is touched: if this throws, that engine stays installed.
        auto engine = setupEngine(inputDeviceID);
        if (audioEngine_) {
            audioEngine_->removeTap();
            audioEngine_->stop();
        }
        audioEngine_ = std::move(engine);
    }
    if (callback) setAudioBufferCallback(std::move(callback));
}

void AudioProcessor::stopRecording() {
    std::lock_guard control(controlMutex_);
    teardownLocked();
}

bool AudioProcessor::requestRecordPermission() { return requestRecordPermission(platform::audio::pulseAudio()); }

bool AudioProcessor::requestRecordPermission(platform::audio::AudioBackend& backend) {
    try {
        auto server = backend.connect("Ondrel capture check", {});
        const auto info = server->serverInfo();
        // Opening the stream is itself the test, so the result is not kept; a refusal arrives as
        // an AudioError whose denied() is true.
        server->record({info.defaultSource, {16000, 1}, platform::audio::noIndex, "Ondrel capture check"}, {});
        return true;
    } catch (const AudioError& e) {
        if (e.denied()) {
            Logging::error("Microphone access denied");
            return false;
        }
        // No server or no device: that is for the start to report.
        return true;
    }
}

} // namespace ondrel
