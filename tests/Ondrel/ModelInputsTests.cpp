/*
 * Verifies the typed records that carry arrays into and out of the Whisper model stages. Input
 * records expose their array fields as named features, and output records read named features from
 * a provider, which is either built from given arrays or handed over from a prediction. Many
 * checks compare storage rather than values, because they have to tell a shared buffer from a
 * copy. Output records do not validate on construction, so a missing or mistyped feature surfaces
 * only when its accessor is called.
 */
#include "Ondrel/Core/ModelInputs.h"

#include "Platform/ML/MLError.h"
#include "support/ModelErrors.h"

#include <gtest/gtest.h>

using namespace ondrel;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelError;
using platform::ml::MLMultiArrayDataType;
using testsupport::errorOf;

namespace {

// Builds a float16 array with one value in every element. The loop uses the flat index up to
// count(), so it works for any shape.
MLMultiArray halves(std::vector<int64_t> shape, float value = 0) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::float16);
    for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
    return array;
}

} // namespace

TEST(ModelInputs, InputRecordsWrapTheirArraysByExactName) {
    MLMultiArray audio({480000}, MLMultiArrayDataType::float32);
    MelSpectrogramInput mel(audio);
    EXPECT_EQ(mel.featureNames(), std::set<std::string>{"audio"});
    // Wrapping must share the caller's buffer, not copy it; for an array of 480000 floats a copy
    // would be a real cost.
    EXPECT_TRUE(mel.featureValue("audio")->multiArrayValue()->sharesStorage(audio));
    // Feature names match exactly, including case, and an unknown or empty name gives an empty
    // result rather than an error.
    EXPECT_FALSE(mel.featureValue("Audio"));
    EXPECT_FALSE(mel.featureValue(""));

    // The key and value caches have the same shape here, so mixing them up would go unnoticed by a
    // shape check. The storage checks below are what tell them apart.
    TextDecoderInput decoder(MLMultiArray({1}, MLMultiArrayDataType::int32), MLMultiArray({1}, MLMultiArrayDataType::int32), halves({1, 8, 1, 4}),
                             halves({1, 8, 1, 4}), halves({1, 4}), halves({1, 2, 1, 3}), halves({1, 4}, -10000));
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask",
                                                             "encoder_output_embeds", "decoder_key_padding_mask"}));
    EXPECT_FALSE(decoder.featureValue("alignment_heads_weights"));
    // Each advertised name must resolve to a value, which catches a name added to the set but not
    // to the lookup.
    for (const auto& name : decoder.featureNames()) EXPECT_TRUE(decoder.featureValue(name)) << name;
    EXPECT_TRUE(decoder.featureValue("value_cache")->multiArrayValue()->sharesStorage(decoder.value_cache));
    EXPECT_FALSE(decoder.featureValue("value_cache")->multiArrayValue()->sharesStorage(decoder.key_cache));

    MLMultiArray next({1}, MLMultiArrayDataType::int32);
    next.data<int32_t>()[0] = 50258;
    // The field is replaced after construction, and the feature lookup must follow it. A record
    // that stored its features once in the constructor would still hand out the old array.
    decoder.input_ids = next;
    EXPECT_TRUE(decoder.featureValue("input_ids")->multiArrayValue()->sharesStorage(next));

    TextDecoderCachePrefillInput prefill(MLMultiArray({1}, MLMultiArrayDataType::int32), MLMultiArray({1}, MLMultiArrayDataType::int32));
    EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"task", "language"}));
    EXPECT_TRUE(prefill.featureValue("language")->multiArrayValue()->sharesStorage(prefill.language));
    AudioEncoderInput encoder(halves({1, 80, 1, 3000}));
    EXPECT_TRUE(encoder.featureValue("melspectrogram_features"));
}

TEST(ModelInputs, TypedConstructorsFixTheElementTypes) {
    const MLShapedArray<float> mel(std::vector<float>{1, 2, 3, 4}, {1, 2, 1, 2});
    const AudioEncoderInput encoder(mel);
    // A float shaped array becomes a float32 multi-array, not float16 as in the tests built with
    // halves(), while shape and scalars carry over unchanged.
    EXPECT_EQ(encoder.melspectrogram_features.dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(encoder.melspectrogram_features.shape(), mel.shape());
    EXPECT_EQ(encoder.melspectrogram_features.toVector<float>(), mel.scalars());

    // Task comes first and language second. The two have the same type and shape, so only the
    // distinct token values reveal a swap.
    const TextDecoderCachePrefillInput prefill(MLShapedArray<int32_t>(std::vector<int32_t>{50359}, {1}),
                                               MLShapedArray<int32_t>(std::vector<int32_t>{50259}, {1}));
    EXPECT_EQ(prefill.task.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(prefill.language.toVector<int32_t>(), std::vector<int32_t>{50259});

    // The same array is passed for both caches on purpose; see the last check of this test.
    const MLShapedArray<float> cache(0.0f, {1, 4, 1, 2});
    const TextDecoderInput decoder(MLShapedArray<int32_t>(1, {1}), MLShapedArray<int32_t>(0, {1}), cache, cache, MLShapedArray<float>(0.0f, {1, 2}),
                                   MLShapedArray<float>(0.0f, {1, 4, 1, 3}), MLShapedArray<float>(-10000.0f, {1, 2}));
    EXPECT_EQ(decoder.input_ids.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(decoder.decoder_key_padding_mask.dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(decoder.decoder_key_padding_mask.toVector<float>(), (std::vector<float>{-10000, -10000}));
    // The record must hold two separate buffers although one source was given. If they were
    // shared, writing a key update would change the values as well.
    EXPECT_FALSE(decoder.key_cache.sharesStorage(decoder.value_cache));
}

TEST(ModelInputs, OutputRecordsReadThroughTheirProvider) {
    const MLMultiArray logits = halves({1, 1, 5}, 1.5f);
    const MLMultiArray keys = halves({1, 8, 1, 1}, 2);
    const MLMultiArray values = halves({1, 8, 1, 1}, 3);
    const TextDecoderOutput built(logits, keys, values);
    // Built from three arrays, the record does not advertise the optional alignment weights, and
    // both of their accessors return empty.
    EXPECT_EQ(built.featureNames(), (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
    EXPECT_TRUE(built.logits().sharesStorage(logits));
    EXPECT_FALSE(built.alignment_heads_weights());
    EXPECT_FALSE(built.alignment_heads_weightsShapedArray());
    const auto shaped = built.logitsShapedArray();
    EXPECT_EQ(shaped.shape(), logits.shape());
    // The shaped view keeps half precision, so the comparison needs no conversion or tolerance.
    EXPECT_EQ(shaped.scalars(), logits.toVector<Float16>());

    // A prediction's provider with an extra output and the alignment weights.
    const MLMultiArray weights = halves({1, 3}, 0.25f);
    auto provider = std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
        {"logits", MLFeatureValue(logits)},
        {"key_cache_updates", MLFeatureValue(keys)},
        {"value_cache_updates", MLFeatureValue(values)},
        {"alignment_heads_weights", MLFeatureValue(weights)},
        {"extra", MLFeatureValue(int64_t(4))}});
    const TextDecoderOutput predicted(provider);
    // Features the record has no accessor for stay reachable by name through the provider.
    EXPECT_TRUE(predicted.featureNames().count("extra"));
    EXPECT_EQ(predicted.featureValue("extra")->int64Value(), 4);
    EXPECT_TRUE(predicted.alignment_heads_weights()->sharesStorage(weights));
    // 0.25 is exactly representable in half precision, so plain equality holds.
    EXPECT_EQ(predicted.alignment_heads_weightsShapedArray()->scalars(), std::vector<Float16>(3, Float16(0.25f)));
    // Shape {1, 8, 1, 1} gives 1 * 8 * 1 * 1 = 8 elements, each holding the 3 that was filled in
    // above.
    EXPECT_EQ(predicted.value_cache_updatesShapedArray().scalars(), std::vector<Float16>(8, Float16(3.0f)));

    const TextDecoderCachePrefillOutput prefill(keys, values);
    EXPECT_TRUE(prefill.key_cache_prefill().sharesStorage(keys));
    EXPECT_EQ(prefill.value_cache_prefillShapedArray().scalars(), std::vector<Float16>(8, Float16(3.0f)));
    // The logits array stands in for a spectrogram here, as the record does not check the shape it
    // is given.
    EXPECT_EQ(MelSpectrogramOutput(logits).melspectrogram_featuresShapedArray().shape(), logits.shape());
    EXPECT_TRUE(AudioEncoderOutput(keys).encoder_output_embeds().sharesStorage(keys));
}

TEST(ModelInputs, AMissingRequiredOutputIsAnErrorNamingIt) {
    auto provider = std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
        {"logits", MLFeatureValue(halves({1, 1, 5}))}, {"key_cache_updates", MLFeatureValue(std::string("not an array"))}});
    // Construction succeeds although one required output is absent and another is a string. Only
    // reading those two fails, and logits stays usable.
    const TextDecoderOutput output(provider);
    EXPECT_NO_THROW(output.logits());
    EXPECT_EQ(errorOf([&] { output.value_cache_updates(); }), "Model output \"value_cache_updates\" is missing");
    // A feature that is present with the wrong type gets its own message, distinct from a missing
    // one, and the shaped accessor reports it as well.
    EXPECT_EQ(errorOf([&] { output.key_cache_updatesShapedArray(); }), "Model output \"key_cache_updates\" is not a multi-array");
    EXPECT_EQ(errorOf([&] { AudioEncoderOutput(provider).encoder_output_embeds(); }), "Model output \"encoder_output_embeds\" is missing");
    // A null provider is reported as a missing output too. The message uses the feature's name,
    // not the differently spelled accessor's.
    EXPECT_EQ(errorOf([&] { MelSpectrogramOutput(std::shared_ptr<platform::ml::MLFeatureProvider>()).melspectrogramFeatures(); }),
              "Model output \"melspectrogram_features\" is missing");
    EXPECT_EQ(errorOf([&] { TextDecoderCachePrefillOutput(provider).key_cache_prefill(); }), "Model output \"key_cache_prefill\" is missing");
}
