#include "Ondrel/Models/WhisperMLModel.h"

#include "Ondrel/Models/ModelUtilities.h"

#include "Platform/ML/MLError.h"
#include "Platform/ML/MLModel.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace ondrel;
namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelError;
using platform::ml::MLMultiArrayDataType;

namespace {

class Stage : public WhisperMLModel {
public:
    int writes = 0;
    void setModel(std::shared_ptr<platform::ml::MLModel> model) override {
        ++writes;
        WhisperMLModel::setModel(std::move(model));
    }
};

class StageLoading : public ::testing::Test {
protected:
    testsupport::ScriptedStageKind kind;
    fs::path root = testsupport::scratchFolder();
    fs::path folder = testsupport::writeFixtureModel(root / "AudioEncoder.mlmodelc", "Scripted",
                                                     {{"melspectrogram_features", MLMultiArrayDataType::float16, {1, 80, 1, 3000}}},
                                                     {{"encoder_output_embeds", MLMultiArrayDataType::float16, {1, 384, 1, 1500}}});
};

} // namespace

TEST_F(StageLoading, LoadsWhatTheSearchFindsWithEachComputeUnitSettingAndUnloads) {
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "AudioEncoder"), folder);
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "AudioEncoder", true), folder);
    EXPECT_EQ(ModelUtilities::detectModelURL(root), folder);
    for (auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine}) {
        Stage stage;
        EXPECT_EQ(stage.modelState(), ModelState::unloaded);
        stage.loadModel(ModelUtilities::detectModelURL(root, "AudioEncoder"), units, false);
        EXPECT_EQ(stage.modelState(), ModelState::loaded);
        ASSERT_TRUE(stage.model());
        // The configuration carries the requested units and nothing else differs from the default.
        platform::ml::MLModelConfiguration expected;
        expected.computeUnits = units;
        EXPECT_EQ(stage.model()->configuration(), expected);
        EXPECT_EQ(kind.lastConfiguration(), expected);
        stage.unloadModel();
        EXPECT_EQ(stage.modelState(), ModelState::unloaded);
        EXPECT_FALSE(stage.model());
    }
}

TEST_F(StageLoading, PrewarmingLoadsAndEndsWithoutAModel) {
    Stage stage;
    stage.loadModel(folder, MLComputeUnits::cpuOnly, false);
    const int loadsBefore = kind.loads();
    stage.loadModel(folder, MLComputeUnits::cpuOnly, true);
    EXPECT_EQ(kind.loads(), loadsBefore + 1);
    EXPECT_EQ(stage.modelState(), ModelState::unloaded);
    EXPECT_EQ(stage.writes, 2); // each load ends with an ordinary write of the model
}

TEST_F(StageLoading, AFailedLoadLeavesTheLoadedModelInPlace) {
    Stage stage;
    stage.loadModel(folder, MLComputeUnits::all, false);
    const auto held = stage.model();

    // A corrupt folder: the description is cut off mid-document.
    const fs::path corrupt = root / "TextDecoder.mlmodelc";
    fs::create_directories(corrupt);
    std::ofstream(corrupt / "model.json") << R"({"formatVersion": 1, "kind": "Scrip)";
    try {
        stage.loadModel(corrupt, MLComputeUnits::all, false);
        FAIL() << "a corrupt folder loaded";
    } catch (const MLModelError& e) {
        EXPECT_NE(std::string(e.what()).find((corrupt / "model.json").string() + ": is not valid JSON"), std::string::npos) << e.what();
    }
    EXPECT_EQ(stage.model(), held);
    EXPECT_EQ(stage.modelState(), ModelState::loaded);

    // Nothing at the path, and a prewarm that fails, leave it too.
    EXPECT_THROW(stage.loadModel(root / "Missing.mlmodelc", MLComputeUnits::all, false), MLModelError);
    EXPECT_THROW(stage.loadModel(root / "Missing.mlmodelc", MLComputeUnits::all, true), MLModelError);
    kind.failLoads("the network does not fit");
    EXPECT_THROW(stage.loadModel(folder, MLComputeUnits::all, false), MLModelError);
    EXPECT_EQ(stage.model(), held);
}
