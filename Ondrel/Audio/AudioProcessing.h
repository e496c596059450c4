#pragma once
// The audio front end's interface, as the pipeline sees it: cutting a window out of samples and
// the live capture's sample history. The built-in implementation is AudioProcessor.
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/StageTypes.h"
#include "Platform/ML/MLMultiArray.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ondrel {

class AudioProcessing {
public:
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
    virtual std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                              int64_t toLength) = 0;
};

} // namespace ondrel
