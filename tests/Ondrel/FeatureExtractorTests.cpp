/*
 * Runs FeatureExtractor against small model folders written by the test support, so a test decides
 * the declared shapes and what a prediction returns or throws. A typical test loads such a folder,
 * passes audio wrapped in std::any and checks the result or the error. Two side records show
 * whether work was done: the script object counts predictions, and SignpostCapture lists the
 * timing intervals. The last test uses no script and checks values from the platform's own mel
 * stage.
 */
#include "Ondrel/Audio/FeatureExtractor.h"

#include "Ondrel/Core/WhisperError.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLModel.h"
#include "support/RecordingSignposts.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

using namespace ondrel;
using namespace platform::ml;
using testsupport::FixtureFeature;

namespace {

// The recorder is installed for the lifetime of this object. The destructor sets null instead of
// restoring an earlier recorder, so two captures must not overlap.
struct SignpostCapture {
    SignpostCapture() { platform::log::setSignpostRecorder(recorder); }
    ~SignpostCapture() { platform::log::setSignpostRecorder(nullptr); }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : recorder->entries()) {
            result.push_back(entry.kind + " " + entry.category + " " + entry.name);
        }
        return result;
    }
    // This initializer runs before the constructor body, so the recorder exists when it is
    // installed, although it is declared last.
    std::shared_ptr<testsupport::RecordingSignposts> recorder = std::make_shared<testsupport::RecordingSignposts>();
};

// The expected mel count of 80 comes from the fixed output shape. The audio shape and output name
// vary, so tests can tell which one a reported dimension depends on.
std::filesystem::path melFixture(const testsupport::ScriptedStageKind& kind, MLShape audio = {480000},
                                 std::string outputName = "melspectrogram_features") {
    return testsupport::writeFixtureModel(testsupport::scratchFolder() / "MelSpectrogram.mlmodelc", kind.kind(),
                                          {{"audio", MLMultiArrayDataType::float32, std::move(audio)}},
                                          {{std::move(outputName), MLMultiArrayDataType::float16, {1, 80, 1, 3000}}});
}

template <typename F>
WhisperError whisperErrorOf(F&& call) {
    try {
        call();
    } catch (const WhisperError& error) {
        return error;
    }
    // ADD_FAILURE is needed because FAIL returns without a value and would not compile here. The
    // return below it only satisfies the signature.
    ADD_FAILURE() << "no WhisperError";
    return WhisperError::modelsUnavailable("none");
}

} // namespace

TEST(FeatureExtractor, RefusesAnythingButAMultiArrayBeforeLookingForTheModel) {
    testsupport::ScriptedStageKind kind;
    SignpostCapture signposts;
    FeatureExtractor extractor;
    // The same error on both passes shows that the type check comes first: looking for the model
    // first would give modelsUnavailable on pass one.
    for (bool loaded : {false, true}) {
        if (loaded) {
            extractor.loadModel(melFixture(kind), MLComputeUnits::cpuOnly, false);
        }
        auto error = whisperErrorOf([&] { extractor.logMelSpectrogram(std::any(std::vector<float>(480000))); });
        EXPECT_EQ(error, WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray"));
    }
    EXPECT_EQ(kind.predictions(), 0);
    EXPECT_TRUE(signposts.names().empty());
}

TEST(FeatureExtractor, WithoutModelHasNoDimensionsAndFails) {
    FeatureExtractor extractor;
    EXPECT_EQ(extractor.melCount(), std::nullopt);
    EXPECT_EQ(extractor.windowSamples(), std::nullopt);
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);
    auto error = whisperErrorOf(
        [&] { extractor.logMelSpectrogram(std::any(MLMultiArray({480000}, MLMultiArrayDataType::float32))); });
    EXPECT_EQ(error, WhisperError::modelsUnavailable("Models are unavailable"));
}

TEST(FeatureExtractor, ReportsDimensionsFromTheDescription) {
    testsupport::ScriptedStageKind kind;
    FeatureExtractor extractor;
    extractor.loadModel(melFixture(kind, {16000}), MLComputeUnits::cpuOnly, false);
    EXPECT_EQ(extractor.windowSamples(), 16000);
    EXPECT_EQ(extractor.melCount(), 80);

    // Loading again without unloading replaces both dimensions. The window comes from the input
    // and is still found, while the mel count is looked up by output name.
    extractor.loadModel(melFixture(kind, {480000}, "features"), MLComputeUnits::cpuOnly, false);
    EXPECT_EQ(extractor.windowSamples(), 480000);
    EXPECT_EQ(extractor.melCount(), std::nullopt); // no "melspectrogram_features" output
}

TEST(FeatureExtractor, CancelledCallRunsNothing) {
    testsupport::ScriptedStageKind kind;
    SignpostCapture signposts;
    FeatureExtractor extractor;
    extractor.loadModel(melFixture(kind), MLComputeUnits::cpuOnly, false);
    std::stop_source source;
    // The stop is requested before the call, so it must be noticed before an interval opens or the
    // model runs.
    source.request_stop();
    EXPECT_THROW(extractor.logMelSpectrogram(std::any(MLMultiArray({480000}, MLMultiArrayDataType::float32)), source.get_token()),
                 platform::dispatch::CancellationError);
    EXPECT_EQ(kind.predictions(), 0);
    EXPECT_TRUE(signposts.names().empty());
}

TEST(FeatureExtractor, ReturnsTheModelsFeaturesAndPassesItsErrorsOnWithinOneInterval) {
    testsupport::ScriptedStageKind kind;
    SignpostCapture signposts;
    FeatureExtractor extractor;
    extractor.loadModel(melFixture(kind), MLComputeUnits::cpuOnly, false);
    auto features = extractor.logMelSpectrogram(std::any(MLMultiArray({480000}, MLMultiArrayDataType::float32)));
    ASSERT_TRUE(features);
    const auto* array = std::any_cast<MLMultiArray>(&*features);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->shape(), (MLShape{1, 80, 1, 3000}));

    // The script is swapped after loading and still takes effect on the next prediction, so no
    // reload is needed.
    kind.setScript([](const MLFeatureProvider&, const StageDescription&) -> std::map<std::string, MLFeatureValue> {
        throw MLModelError("stage failed");
    });
    try {
        extractor.logMelSpectrogram(std::any(MLMultiArray({480000}, MLMultiArrayDataType::float32)));
        FAIL() << "the prediction's error should pass";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("stage failed"), std::string::npos);
    }
    // The second pair belongs to the call that threw: the interval must close on the error path
    // too.
    EXPECT_EQ(signposts.names(), (std::vector<std::string>{
                                     "begin FeatureExtractor ExtractAudioFeatures", "end FeatureExtractor ExtractAudioFeatures",
                                     "begin FeatureExtractor ExtractAudioFeatures", "end FeatureExtractor ExtractAudioFeatures"}));
}

TEST(FeatureExtractor, RunsTheRuntimesMelStage) {
    // A silent window: every band sits at the floor, log10(1e-10) = -10 → (-10 + 4) / 4.
    StageDescription description = testsupport::fixtureDescription(
        "MelSpectrogram", {{"audio", MLMultiArrayDataType::float32, {480000}}},
        {{"melspectrogram_features", MLMultiArrayDataType::float16, {1, 80, 1, 3000}}}, {{"n_mels", {80}}});
    const auto folder = testsupport::scratchFolder() / "MelSpectrogram.mlmodelc";
    writeStageFolder(folder, description);
    FeatureExtractor extractor;
    extractor.loadModel(folder, MLComputeUnits::cpuAndGPU, false);
    EXPECT_EQ(extractor.melCount(), 80);
    EXPECT_EQ(extractor.windowSamples(), 480000);
    auto features = extractor.logMelSpectrogram(std::any(MLMultiArray({480000}, MLMultiArrayDataType::float32)));
    const auto values = std::any_cast<MLMultiArray>(*features).toVector<float>();
    ASSERT_EQ(values.size(), 240000u);
    // Equal minimum and maximum prove that all 80 × 3000 values are the same. Exact comparison
    // works because -1.5 has an exact half-precision form.
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), -1.5f);
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), -1.5f);
}
