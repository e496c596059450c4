/*
 * Gives each variant its name and language coverage, lists the variants, and fills in the compute
 * unit of each stage. A new enumerator has to be added to the switch and to the case list, whose
 * fixed size of 11 changes with it.
 */
#include "Ondrel/Models/ModelVariant.h"

#include "Platform/ML/MLModel.h"

namespace ondrel {

std::string_view ModelVariant::description() const {
    switch (value_) {
    case tiny: return "tiny";
    case tinyEn: return "tiny.en";
    case base: return "base";
    case baseEn: return "base.en";
    case small: return "small";
    case smallEn: return "small.en";
    case medium: return "medium";
    case mediumEn: return "medium.en";
    case large: return "large";
    case largev2: return "large-v2";
    case largev3: return "large-v3";
    }
    // Reached only when the value is none of the enumerators.
    return "base";
}

bool ModelVariant::isMultilingual() const {
    // Lists the English-only cases, so a case not named here counts as multilingual.
    return value_ != tinyEn && value_ != baseEn && value_ != smallEn && value_ != mediumEn;
}

const std::array<ModelVariant, 11>& ModelVariant::allCases() {
    static const std::array<ModelVariant, 11> cases = {tiny,   tinyEn,   base,  baseEn,  small,  smallEn,
                                                        medium, mediumEn, large, largev2, largev3};
    return cases;
}

// Passes an absent encoder choice, so the encoder's default is decided in one place, the value_or
// below.
ModelComputeOptions::ModelComputeOptions()
    : ModelComputeOptions(MLComputeUnits::cpuAndGPU, std::nullopt, MLComputeUnits::cpuAndNeuralEngine,
                          MLComputeUnits::cpuOnly) {}

ModelComputeOptions::ModelComputeOptions(MLComputeUnits melCompute, std::optional<MLComputeUnits> audioEncoderCompute,
                                         MLComputeUnits textDecoderCompute, MLComputeUnits prefillCompute)
    : melCompute(melCompute),
      // The older-system choice (cpuAndGPU) does not arise: there is no such system here.
      audioEncoderCompute(audioEncoderCompute.value_or(MLComputeUnits::cpuAndNeuralEngine)),
      textDecoderCompute(textDecoderCompute),
      prefillCompute(prefillCompute) {}

} // namespace ondrel
