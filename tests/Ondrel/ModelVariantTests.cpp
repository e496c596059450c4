/*
 * Pins down the list of model variants and the default compute units for each stage. Callers may
 * depend on the order of the variants as well as on their names, so both are checked by position.
 */
#include "Ondrel/Models/ModelVariant.h"
#include "Platform/ML/MLModel.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

using ondrel::ModelVariant;

TEST(ModelVariant, CasesInOrderWithDescriptionsAndLanguages) {
    const char* descriptions[] = {"tiny",   "tiny.en",   "base",  "base.en",  "small",   "small.en",
                                  "medium", "medium.en", "large", "large-v2", "large-v3"};
    const auto& all = ModelVariant::allCases();
    ASSERT_EQ(all.size(), 11u);
    std::unordered_set<ModelVariant> seen;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].description(), descriptions[i]);
        // The name itself tells the expected language support: "base.en" must not be multilingual,
        // "base" must be.
        bool english = std::string(descriptions[i]).ends_with(".en");
        EXPECT_EQ(all[i].isMultilingual(), !english) << descriptions[i];
        seen.insert(all[i]);
    }
    // Eleven entries in the set mean that no two variants compare equal, which the loop alone
    // would not show.
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_EQ(all[9], ModelVariant::largev2);
    EXPECT_NE(ModelVariant(ModelVariant::large), ModelVariant::largev3);
}

TEST(ModelComputeOptions, DefaultsAndTheAbsentEncoderChoice) {
    using platform::ml::MLComputeUnits;
    ondrel::ModelComputeOptions defaults;
    EXPECT_EQ(defaults.melCompute, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(defaults.audioEncoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.textDecoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.prefillCompute, MLComputeUnits::cpuOnly);

    ondrel::ModelComputeOptions chosen(MLComputeUnits::cpuOnly, MLComputeUnits::all, MLComputeUnits::cpuOnly,
                                       MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(chosen.audioEncoderCompute, MLComputeUnits::all);
    chosen.audioEncoderCompute = MLComputeUnits::cpuOnly; // settable
    EXPECT_NE(chosen, defaults);
    // An absent encoder choice is resolved on construction to the same unit as the default,
    // cpuAndNeuralEngine, so the two objects compare equal. The arguments run mel, encoder,
    // decoder, prefill.
    EXPECT_EQ(ondrel::ModelComputeOptions(MLComputeUnits::cpuAndGPU, std::nullopt, MLComputeUnits::cpuAndNeuralEngine,
                                          MLComputeUnits::cpuOnly),
              defaults);
}
