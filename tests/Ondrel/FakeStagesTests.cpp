// The shared fakes behave as the engine tests rely on.
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLModel.h"
#include "support/FakeStages.h"
#include "support/FakeTokenizer.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace platform::ml;

namespace {

// The element is written through a typed pointer, so the int32_t here has to match the data type
// the array was created with.
MLMultiArray intArray(int32_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<int32_t>()[0] = value;
    return array;
}

// Builds the seven named inputs of one decoder step, sized from s, which should therefore be the
// shape the decoder was made with. Only the token and the position are filled in; caches, masks
// and encoder output are passed as newly created arrays.
MLDictionaryFeatureProvider decoderInput(const DecoderShape& s, int32_t token, int32_t position) {
    return MLDictionaryFeatureProvider({
        {"input_ids", MLFeatureValue(intArray(token))},
        {"cache_length", MLFeatureValue(intArray(position))},
        {"key_cache", MLFeatureValue(MLMultiArray({1, s.embedDim, 1, s.maxSequenceLength}, MLMultiArrayDataType::float16))},
        {"value_cache", MLFeatureValue(MLMultiArray({1, s.embedDim, 1, s.maxSequenceLength}, MLMultiArrayDataType::float16))},
        {"kv_cache_update_mask", MLFeatureValue(MLMultiArray({1, s.maxSequenceLength}, MLMultiArrayDataType::int32))},
        {"encoder_output_embeds", MLFeatureValue(MLMultiArray({1, s.encoderWidth, 1, s.windowSize}, MLMultiArrayDataType::float16))},
        {"decoder_key_padding_mask", MLFeatureValue(MLMultiArray({1, s.maxSequenceLength}, MLMultiArrayDataType::float16))},
    });
}

} // namespace

TEST(FakeTokenizer, HasTheWhisperSpecialTokensInOrder) {
    auto tokenizer = fakeTokenizer();
    const auto& s = tokenizer->specialTokens();
    // These checks fix the relative order of the special tokens instead of absolute ids, so the
    // fake may have a small text vocabulary and still be laid out as the tests expect.
    EXPECT_EQ(s.startOfTranscriptToken, s.endToken + 1);
    EXPECT_EQ(languageToken(*tokenizer, "en"), s.englishToken);
    EXPECT_EQ(s.translateToken + 1, s.transcribeToken);
    EXPECT_EQ(s.noTimestampsToken + 1, s.timeTokenBegin);
    // The time tokens close the vocabulary: 1501 ids run from timeTokenBegin to its end.
    EXPECT_EQ(vocabularySize(*tokenizer), s.timeTokenBegin + 1501);
    // One less than the 100 codes that Constants::languageCodes() holds.
    EXPECT_EQ(tokenizer->allLanguageTokens().size(), 99u);
    EXPECT_EQ(tokenizer->decode(textTokens(*tokenizer, " hello world")), " hello world");
    // Time tokens decode to their time with two decimals between the markers, so 1.5 becomes 1.50.
    EXPECT_EQ(tokenizer->decode({timeToken(*tokenizer, 1.5)}), "<|1.50|>");
}

TEST(ScriptedDecoder, AnswersItsScriptRecordsItsInputsAndLoadsFromAFolder) {
    DecoderShape shape{.vocabularySize = 50, .maxSequenceLength = 8};
    ScriptedDecoder decoder(shape);
    // Position 1 answers token 7, and positions that are not listed answer 3.
    decoder.setScript(decoder.byPosition({{1, 7}}, 3));

    auto folder = decoder.write(scratchFolder());
    auto loaded = MLModel::load(folder);
    // The first step runs on the model loaded from the folder and the second on the one in memory.
    // Both must answer from the same script and add to the same record, which is why two steps are
    // expected below.
    auto first = loaded->prediction(decoderInput(shape, 11, 0));
    auto second = decoder.model()->prediction(decoderInput(shape, 12, 1));

    // Gives the index of the largest logit, and the lowest such index on a tie.
    auto argmax = [](const MLMultiArray& logits) {
        auto values = logits.toVector<float>();
        return std::max_element(values.begin(), values.end()) - values.begin();
    };
    EXPECT_EQ(argmax(*first->featureValue("logits")->multiArrayValue()), 3);
    EXPECT_EQ(argmax(*second->featureValue("logits")->multiArrayValue()), 7);
    // Four values come back, one for each row of the cache; keyUpdate makes them predictable, so a
    // test can recognise where a cache entry came from.
    EXPECT_EQ(floats(*second->featureValue("key_cache_updates")->multiArrayValue()),
              (std::vector<float>{ScriptedDecoder::keyUpdate(1, 0), ScriptedDecoder::keyUpdate(1, 1), ScriptedDecoder::keyUpdate(1, 2),
                                  ScriptedDecoder::keyUpdate(1, 3)}));
    EXPECT_EQ(floats(*second->featureValue("alignment_heads_weights")->multiArrayValue()), std::vector<float>(10, 2.0f));

    auto steps = decoder.steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].inputId, 12);
    EXPECT_EQ(steps[1].cacheLength, 1);
    // fedTokens holds the tokens up to and including this step, 11 from the loaded model and then
    // 12, while inputId holds just the current one.
    EXPECT_EQ(steps[1].fedTokens, (std::vector<int64_t>{11, 12}));
    // The step records the whole key cache it was given, 4 rows of 8 positions, not only the new
    // column.
    EXPECT_EQ(steps[1].keyCache.size(), size_t(4 * 8));
}

TEST(ScriptedDecoder, WithoutCacheUpdatesLeavesThemOut) {
    // With the flags off the outputs are absent, not filled with zeros, so the caller sees an
    // empty optional.
    ScriptedDecoder decoder({.vocabularySize = 20, .maxSequenceLength = 4, .alignmentHeads = false, .cacheUpdates = false});
    auto out = decoder.model()->prediction(decoderInput(decoder.shape(), 1, 0));
    EXPECT_TRUE(out->featureValue("logits").has_value());
    EXPECT_FALSE(out->featureValue("key_cache_updates").has_value());
    EXPECT_FALSE(out->featureValue("alignment_heads_weights").has_value());
}

TEST(FakePrefill, AnswersNumberedEntriesAndRecordsItsCalls) {
    FakePrefill prefill(2, 3);
    auto out = prefill.model()->prediction(MLDictionaryFeatureProvider({{"task", MLFeatureValue(intArray(1))}, {"language", MLFeatureValue(intArray(42))}}));
    auto keys = floats(*out->featureValue("key_cache_prefill")->multiArrayValue());
    ASSERT_EQ(keys.size(), 6u);
    // The 2 by 3 entries are stored row after row, so row 1, column 2 is index 5. prefillKey takes
    // the column first and the row second.
    EXPECT_EQ(keys[1 * 3 + 2], FakePrefill::prefillKey(2, 1));
    // Calls are recorded as task and then language, matching the 1 and 42 passed in.
    EXPECT_EQ(prefill.calls(), (std::vector<std::pair<int32_t, int32_t>>{{1, 42}}));
}

TEST(FakeWhisperModels, WritesAFolderWhoseStagesLoadAndRun) {
    FakeWhisperModels models({.vocabularySize = 30, .maxSequenceLength = 8}, 2);
    auto folder = models.write(scratchFolder());
    // EXPECT_NO_THROW lets the loop go on after a failure, so one run reports each stage that does
    // not load.
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
        EXPECT_NO_THROW(MLModel::load(folder / (std::string(name) + ".mlmodelc"))) << name;
    }
    MLMultiArray audio({480000}, MLMultiArrayDataType::float32);
    // The first sample is 240000, and the fake answers 0.5 for it, which is that value divided by
    // the 480000 samples. This shows that the audio really reached the stage.
    audio.data<float>()[0] = 480000.0f * 0.5f;
    auto mel = MLModel::load(folder / "MelSpectrogram.mlmodelc")->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}}));
    auto features = *mel->featureValue("melspectrogram_features")->multiArrayValue();
    EXPECT_FLOAT_EQ(float(features.value(0)), 0.5f);
    // The features from the mel stage loaded from disk go straight into the encoder in memory, so
    // the output of one fake has to fit the input of the next.
    auto encoded = models.encoder->model()->prediction(MLDictionaryFeatureProvider({{"melspectrogram_features", MLFeatureValue(features)}}));
    EXPECT_EQ(encoded->featureValue("encoder_output_embeds")->multiArrayValue()->shape(), (MLShape{1, 8, 1, 10}));

    // The same audio was accepted above, so the exception can only come from this switch.
    models.mel->failPredictions("broken");
    EXPECT_THROW(models.mel->model()->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}})), MLModelError);
}
