/*
 * Checks the audio encoder against a scripted model stage instead of a real network. The fixture
 * writes a model folder with chosen input and output shapes, the encoder loads it, and the stage
 * counts its predictions or throws on demand. The tests fix the order of the checks before a
 * prediction, the sizes read from the output shape, and the begin and end entries recorded around
 * a run.
 */
#include "Ondrel/Audio/AudioEncoder.h"

#include "Ondrel/Core/WhisperError.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLModel.h"
#include "support/RecordingSignposts.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

using namespace ondrel;
using namespace platform::ml;

namespace {

// The output shape is a parameter because the encoder reports its width and length from it.
std::filesystem::path encoderFixture(const testsupport::ScriptedStageKind& kind, MLShape output = {1, 384, 1, 1500}) {
    return testsupport::writeFixtureModel(testsupport::scratchFolder() / "AudioEncoder.mlmodelc", kind.kind(),
                                          {{"melspectrogram_features", MLMultiArrayDataType::float16, {1, 80, 1, 3000}}},
                                          {{"encoder_output_embeds", MLMultiArrayDataType::float16, std::move(output)}});
}

MLMultiArray features() {
    return MLMultiArray({1, 80, 1, 3000}, MLMultiArrayDataType::float16);
}

// Turns the outcome into text so that one comparison covers both the type and the message. A call
// that throws nothing gives the fallback text, while an exception of another type passes through
// and fails the test.
template <typename F>
std::string whisperErrorOf(F&& call) {
    try {
        call();
    } catch (const WhisperError& error) {
        return error.what();
    }
    return "no WhisperError";
}

} // namespace

TEST(AudioEncoder, TypeTestComesFirstThenTheModelTest) {
    testsupport::ScriptedStageKind kind;
    AudioEncoder encoder;
    // No model is loaded yet and the input is wrong too, so the message shows which check runs
    // first.
    EXPECT_EQ(whisperErrorOf([&] { encoder.encodeFeatures(std::any(42)); }), "AudioEncoder input must be MLMultiArray");
    EXPECT_EQ(whisperErrorOf([&] { encoder.encodeFeatures(std::any(features())); }), "Models are unavailable");
    EXPECT_EQ(whisperErrorOf([&] { encoder.encodeFeatures(features()); }), "Models are unavailable");
    encoder.loadModel(encoderFixture(kind), MLComputeUnits::cpuOnly, false);
    EXPECT_EQ(whisperErrorOf([&] { encoder.encodeFeatures(std::any(std::string("mel"))); }),
              "AudioEncoder input must be MLMultiArray");
    // The calls with good input came before loading, and the one after loading had the wrong type,
    // so the model has not run.
    EXPECT_EQ(kind.predictions(), 0);
}

// Before loading there is no output shape, hence no value. In {1, 512, 1, 1500} the width is
// dimension 1 and the length dimension 3.
TEST(AudioEncoder, ReportsEmbeddingWidthAndSequenceLength) {
    testsupport::ScriptedStageKind kind;
    AudioEncoder encoder;
    EXPECT_EQ(encoder.embedSize(), std::nullopt);
    EXPECT_EQ(encoder.sequenceLength(), std::nullopt);
    encoder.loadModel(encoderFixture(kind, {1, 512, 1, 1500}), MLComputeUnits::all, false);
    EXPECT_EQ(encoder.embedSize(), 512);
    EXPECT_EQ(encoder.sequenceLength(), 1500);
    // Loading again replaces the shape, so the earlier 1500 must not linger.
    encoder.loadModel(encoderFixture(kind, {1, 512}), MLComputeUnits::all, false);
    EXPECT_EQ(encoder.embedSize(), 512);
    EXPECT_EQ(encoder.sequenceLength(), std::nullopt); // fewer than four dimensions
}

TEST(AudioEncoder, CancelledCallRunsNothingAndErrorsPassWithTheIntervalEnded) {
    testsupport::ScriptedStageKind kind;
    auto recorder = std::make_shared<testsupport::RecordingSignposts>();
    platform::log::setSignpostRecorder(recorder);
    AudioEncoder encoder;
    encoder.loadModel(encoderFixture(kind), MLComputeUnits::cpuOnly, false);
    std::stop_source source;
    // The stop is requested before the call, so the encoder has to notice it before it runs the
    // model or opens an interval.
    source.request_stop();
    EXPECT_THROW(encoder.encodeFeatures(features(), source.get_token()), platform::dispatch::CancellationError);
    EXPECT_EQ(kind.predictions(), 0);
    EXPECT_TRUE(recorder->entries().empty());

    auto encoded = encoder.encodeFeatures(std::any(features()));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(std::any_cast<MLMultiArray>(*encoded).shape(), (MLShape{1, 384, 1, 1500}));

    // From here on the stage throws, and the encoder must pass the error on with its type
    // unchanged.
    kind.setScript([](const MLFeatureProvider&, const StageDescription&) -> std::map<std::string, MLFeatureValue> {
        throw MLModelError("encoder failed");
    });
    EXPECT_THROW(encoder.encodeFeatures(features()), MLModelError);
    auto entries = recorder->entries();
    // The recorder is set globally, so it is removed before the next assertion, which would leave
    // the test on failure.
    platform::log::setSignpostRecorder(nullptr);
    // The good call and the failing call give one begin and one end each; the cancelled call adds
    // nothing. The alternation checked below shows that the first interval closed before the
    // second opened.
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, i % 2 == 0 ? "begin" : "end");
        EXPECT_EQ(entries[i].category, "AudioEncoding");
        EXPECT_EQ(entries[i].name, "EncodeAudio");
    }
}
