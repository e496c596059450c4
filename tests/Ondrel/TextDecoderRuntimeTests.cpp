// The text decoder on the real stage runtime: a generated tiny model (random weights) decodes one
// window end to end. The text is meaningless; the decoding must run through without error.
#include "Ondrel/Audio/AudioEncoder.h"
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Audio/FeatureExtractor.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"
#include "support/FakeTokenizer.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ondrel;
using platform::ml::Float16;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace runtime = platform::ml::runtime;

TEST(TextDecoderOnTheRuntime, AGeneratedTinyModelDecodesAWindow) {
    auto tokenizer = testsupport::fakeTokenizer(testsupport::WhisperTokenizerVocabulary::multilingual);
    const auto& s = tokenizer->specialTokens();

    runtime::WhisperDimensions d;
    // A state of 64 shared by 2 heads gives each head a width of 32, so the state has to stay a
    // multiple of the head count when these sizes change.
    d.audioState = d.textState = 64;
    d.audioHeads = d.textHeads = 2;
    d.audioLayers = d.textLayers = 1;
    // Both indexes count from zero: layer 0, head 1 is the last head that exists with one layer of
    // two heads.
    d.alignmentHeads = {{0, 1}};
    // The vocabulary size is taken from the fake tokenizer so that the ids the model predicts are
    // ids the tokenizer can decode. The assertion below confirms that both sides agree on the
    // start token before a model is written.
    d.vocabulary = int(testsupport::vocabularySize(*tokenizer));
    d.setTokensForVocabulary();
    ASSERT_EQ(d.startOfTranscript, s.startOfTranscriptToken);
    const auto folder = testsupport::scratchFolder() / "model";
    runtime::writeWhisperModel(folder, d, runtime::randomWhisperTensors(11));

    FeatureExtractor mel;
    mel.loadModel(folder / "MelSpectrogram.mlmodelc", MLComputeUnits::cpuOnly, false);
    AudioEncoder encoder;
    encoder.loadModel(folder / "AudioEncoder.mlmodelc", MLComputeUnits::cpuOnly, false);
    auto decoder = std::make_shared<TextDecoder>();
    decoder->loadModel(folder / "TextDecoder.mlmodelc", MLComputeUnits::cpuOnly, false);
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    prefill->loadModel(folder / "TextDecoderContextPrefill.mlmodelc", MLComputeUnits::cpuOnly, false);
    // The prefill model has to be attached before prefillDecoderInputs runs, otherwise the cache
    // length would stay 0 and the assertion after that call would fail.
    decoder->setPrefillData(prefill);
    decoder->setTokenizer(tokenizer);
    decoder->setIsModelMultilingual(true);

    // At 16000 samples a second, 480000 samples make a 30 second window. The 440 Hz tone is
    // written to the first 5 seconds, which is 80000 samples.
    MLMultiArray audio({480000}, MLMultiArrayDataType::float32);
    float* samples = audio.data<float>();
    for (int i = 0; i < 16000 * 5; ++i) samples[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * i / 16000.0));
    auto features = mel.logMelSpectrogram(std::any(audio));
    ASSERT_TRUE(features);
    auto encoded = encoder.encodeFeatures(std::any_cast<MLMultiArray>(*features));
    ASSERT_TRUE(encoded);

    DecodingOptions options({.language = "en", .sampleLength = 40});
    auto inputs = decoder->prepareDecoderInputs({s.startOfTranscriptToken});
    decoder->prefillDecoderInputs(*inputs, options);
    ASSERT_GT(inputs->cacheLength().value(0), 0);

    GreedyTokenSampler sampler(Float16(0.0f), options.topK, s.endToken);
    const auto result = decoder->decodeText(*encoded, *inputs, sampler, options);
    // Four prompt tokens and the end token are the shortest possible result, 5 in total. Stopping
    // here also protects the indexed access to tokens[1] below.
    ASSERT_GE(result.tokens.size(), 5u);
    EXPECT_EQ(result.tokens.front(), s.startOfTranscriptToken);
    EXPECT_EQ(result.tokens[1], s.englishToken);
    EXPECT_EQ(result.tokens.back(), s.endToken);
    EXPECT_LE(result.tokens.size(), 42u); // prompt of 4, positions 3 ... 39, the end token
    EXPECT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    EXPECT_TRUE(std::isfinite(result.avgLogProb));
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.text, tokenizer->decode(result.tokens));
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);

    // Language detection on the same window picks one of the supported codes.
    auto detectionInputs = decoder->prepareDecoderInputs({s.startOfTranscriptToken});
    GreedyTokenSampler greedy(Float16(0.0f), options.topK, s.endToken);
    const auto detected = decoder->detectLanguage(*encoded, *detectionInputs, greedy);
    // The map holds the picked language alone, not a probability for each supported code.
    EXPECT_EQ(detected.languageProbs.size(), 1u);
    EXPECT_FALSE(detected.language.empty());

    // The error_code overload reports a failed removal through its argument instead of throwing,
    // so cleanup cannot fail the test. The parent path is the scratch folder itself.
    std::error_code ignored;
    std::filesystem::remove_all(folder.parent_path(), ignored);
}
