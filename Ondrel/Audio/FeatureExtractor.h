#pragma once
// The feature-extraction stage: one audio window (16 kHz samples in a one-dimensional float
// multi-array) to its log-mel spectrogram through the "MelSpectrogram" stage model.
//
// The values stages hand each other are type-erased (`std::any`); the platform multi-array is the
// one kind the engine makes, and a stage refuses anything else with its own error.
// Thread contract: logMelSpectrogram may run on several threads at once; each call takes its own
// reference to the model at its start, so replacing or unloading the model meanwhile does not
// disturb a running prediction.
#include "Ondrel/Core/StageTypes.h"
#include "Ondrel/Models/WhisperMLModel.h"

#include <any>
#include <memory>
#include <optional>
#include <stop_token>

namespace ondrel {

class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;
    virtual std::optional<int> melCount() const = 0;
    virtual std::optional<int> windowSamples() const = 0;
    // Blocking; run it on a worker. Throws WhisperError, the platform's CancellationError or the
    // prediction's own error.
    virtual std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio,
                                                                        std::stop_token stop = {}) = 0;
};

class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
public:
    FeatureExtractor() = default;

    // Dimension 1 of the output "melspectrogram_features"; absent without a model or that feature.
    std::optional<int> melCount() const override;
    // Dimension 0 of the input "audio"; absent without a model or that feature.
    std::optional<int> windowSamples() const override;
    // The model's "melspectrogram_features" multi-array (never absent on success).
    std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio,
                                                                std::stop_token stop = {}) override;
};

} // namespace ondrel
