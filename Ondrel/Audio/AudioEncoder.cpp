/*
 * Runs the encoder model on one window of features. The type-erased entry point unwraps the
 * multi-array and calls the typed one, which checks for a model and for cancellation before it
 * predicts. Wrong input type and missing model both surface as WhisperError.
 */
#include "Ondrel/Audio/AudioEncoder.h"

#include "Ondrel/Core/ModelInputs.h"
#include "Ondrel/Models/ModelUtilities.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/MLMultiArrayExtensions.h"

namespace ondrel {

std::optional<int> AudioEncoder::embedSize() const {
    return ModelUtilities::getModelOutputDimension(model(), "encoder_output_embeds", 1);
}

std::optional<int> AudioEncoder::sequenceLength() const {
    return ModelUtilities::getModelOutputDimension(model(), "encoder_output_embeds", 3);
}

std::optional<AudioEncoderOutputType> AudioEncoder::encodeFeatures(const FeatureExtractorOutputType& features,
                                                                   std::stop_token stop) {
    // The pointer form of any_cast yields null on a mismatch instead of throwing
    // std::bad_any_cast, so the caller gets the engine's own error. The stored type must match
    // exactly.
    const auto* array = std::any_cast<platform::ml::MLMultiArray>(&features);
    if (!array) {
        throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
    }
    auto encoded = encodeFeatures(*array, stop);
    if (!encoded) {
        return std::nullopt;
    }
    return AudioEncoderOutputType(*encoded);
}

std::optional<platform::ml::MLMultiArray> AudioEncoder::encodeFeatures(const platform::ml::MLMultiArray& features,
                                                                       std::stop_token stop) {
    // This local shared pointer keeps the model alive until the prediction has returned.
    const std::shared_ptr<platform::ml::MLModel> held = model();
    if (!held) {
        throw WhisperError::modelsUnavailable("Models are unavailable");
    }
    // Cancellation is tested before the signpost opens, so a cancelled call records no interval;
    // the token also goes to the prediction.
    platform::dispatch::checkCancellation(stop);
    quarnel::Logging::ScopedSignpost interval("EncodeAudio", quarnel::Logging::AudioEncoding::signposter());
    AudioEncoderInput input(features);
    AudioEncoderOutput output(quarnel::asyncPrediction(*held, input, {}, stop));
    return output.encoder_output_embeds();
}

} // namespace ondrel
