#pragma once
// The audio-encoder stage: one window's mel features to the encoder embeddings through the
// "AudioEncoder" stage model. Same thread contract as FeatureExtractor.
#include "Ondrel/Audio/FeatureExtractor.h"
#include "Ondrel/Core/StageTypes.h"
#include "Ondrel/Models/WhisperMLModel.h"
#include "Platform/ML/MLMultiArray.h"

#include <any>
#include <memory>
#include <optional>
#include <stop_token>

namespace ondrel {

class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;
    virtual std::optional<int> embedSize() const = 0;
    // Blocking; run it on a worker.
    virtual std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features,
                                                                 std::stop_token stop = {}) = 0;
};

class AudioEncoder : public AudioEncoding, public WhisperMLModel {
public:
    AudioEncoder() = default;

    // Dimensions 1 and 3 of the output "encoder_output_embeds"; absent without a model or that feature.
    std::optional<int> embedSize() const override;
    std::optional<int> sequenceLength() const;

    // Refuses anything but a multi-array, then runs the multi-array form.
    std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features,
                                                         std::stop_token stop = {}) override;
    // The model's "encoder_output_embeds" multi-array (never absent on success).
    std::optional<platform::ml::MLMultiArray> encodeFeatures(const platform::ml::MLMultiArray& features,
                                                             std::stop_token stop = {});
};

} // namespace ondrel
