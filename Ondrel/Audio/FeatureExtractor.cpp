/*
 * Checks a type-erased audio window, runs the stage model on it and wraps the resulting features
 * for the next stage. The two dimension queries read the shape from the same model, so their
 * answers follow whichever model is loaded.
 */
#include "Ondrel/Audio/FeatureExtractor.h"

#include "Ondrel/Core/ModelInputs.h"
#include "Ondrel/Models/ModelUtilities.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/MLMultiArrayExtensions.h"

namespace ondrel {

std::optional<int> FeatureExtractor::melCount() const {
    return ModelUtilities::getModelOutputDimension(model(), "melspectrogram_features", 1);
}

std::optional<int> FeatureExtractor::windowSamples() const {
    return ModelUtilities::getModelInputDimension(model(), "audio", 0);
}

std::optional<FeatureExtractorOutputType> FeatureExtractor::logMelSpectrogram(const AudioProcessorOutputType& audio,
                                                                              std::stop_token stop) {
    // The pointer form of any_cast yields null on a type mismatch, so the stage can throw its own
    // error instead of std::bad_any_cast.
    const auto* window = std::any_cast<platform::ml::MLMultiArray>(&audio);
    if (!window) {
        throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
    }
    const std::shared_ptr<platform::ml::MLModel> held = model();
    if (!held) {
        throw WhisperError::modelsUnavailable("Models are unavailable");
    }
    // Spares a prediction when the stop request came first; the token is also passed on to the
    // prediction itself.
    platform::dispatch::checkCancellation(stop);
    quarnel::Logging::ScopedSignpost interval("ExtractAudioFeatures", quarnel::Logging::FeatureExtractor::signposter());
    MelSpectrogramInput input(*window);
    MelSpectrogramOutput output(quarnel::asyncPrediction(*held, input, {}, stop));
    return FeatureExtractorOutputType(output.melspectrogramFeatures());
}

} // namespace ondrel
