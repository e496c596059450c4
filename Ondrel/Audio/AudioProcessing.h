#pragma once
// The audio front end's interface, as the pipeline sees it: cutting a window out of samples and
// the live capture with its sample history. The built-in implementation is AudioProcessor.
#include "Ondrel/Audio/AudioSampleStream.h"
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/StageTypes.h"
#include "Platform/ML/MLMultiArray.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ondrel {

class AudioProcessing {
public:
    // Receives each captured block of 16 kHz mono samples, on the capture's audio thread.
    using BufferCallback = std::function<void(const std::vector<float>&)>;
    using StreamAndContinuation = std::pair<std::shared_ptr<AudioSampleStream>, AudioSampleStream::Continuation>;

    virtual ~AudioProcessing() = default;

    // A window of toLength samples from startAt, zero-padded at the end; nothing (logged) when
    // startAt lies outside the samples or toLength is below 1. saveSegment is not used.
    static std::optional<platform::ml::MLMultiArray> padOrTrimAudio(const std::vector<float>& fromArray, int64_t startAt = 0,
                                                                    int64_t toLength = Constants::defaultWindowSamples, bool saveSegment = false);

    virtual std::vector<float> audioSamples() const = 0;
    virtual void purgeAudioSamples(int64_t keepingLast) = 0;
    virtual std::vector<float> relativeEnergy() const = 0;
    virtual int relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(int window) = 0;

    // Live capture from an input device (absent: the default input). The defaults are the
    // forms that name no device or callback.
    virtual void startRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt, BufferCallback callback = {}) = 0;
    virtual StreamAndContinuation startStreamingRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt) = 0;
    virtual void pauseRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void resumeRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt, BufferCallback callback = {}) = 0;

    virtual std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                              int64_t toLength) = 0;
};

} // namespace ondrel
