/*
 * Typed records on top of the name-based MLFeatureProvider interface, one input and one output
 * class per model. Since both sides are providers themselves, a record can be passed wherever a
 * provider is expected. Data moves from stage to stage by matching names: the mel output feeds the
 * encoder's input, and the encoder's embeddings feed the text decoder. Inputs answer lookups from
 * their fields, outputs from the provider they share.
 */
#pragma once
// The named inputs and outputs of the four stage models.
//
// An input record holds one multi-array per model input, in a public field named like the feature;
// the field is a handle, so the record wraps the caller's arrays without copying them, and
// featureValue(name) wraps the stored array. An output record keeps the provider a prediction
// returned and reads the named arrays from it on every call. Reading a required output the provider
// lacks (or holds as something other than a multi-array) throws platform::ml::MLModelError naming it.
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLShapedArray.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ondrel {

using platform::ml::Float16;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLShapedArray;

// ---- "MelSpectrogram"

class MelSpectrogramInput : public MLFeatureProvider {
public:
    // In the initializer the outer name is the field and the inner one the parameter, so the
    // by-value argument is moved into the record.
    explicit MelSpectrogramInput(MLMultiArray audio) : audio(std::move(audio)) {}
    // Takes float elements, while the shaped accessors of the output records return Float16.
    explicit MelSpectrogramInput(const MLShapedArray<float>& audio);

    // Read again at each featureValue call, so assigning another array changes what the next
    // lookup returns.
    MLMultiArray audio;

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

// Wraps either a prediction's provider or a bare array, and reads both in the same way.
class MelSpectrogramOutput : public MLFeatureProvider {
public:
    // A null pointer is accepted: featureNames is then empty and featureValue absent, but the
    // typed accessor throws.
    explicit MelSpectrogramOutput(std::shared_ptr<MLFeatureProvider> features) : provider(std::move(features)) {}
    explicit MelSpectrogramOutput(MLMultiArray melspectrogram_features);

    // Shared with whoever else holds it. No accessor caches a result, so replacing the pointer
    // redirects all later reads.
    std::shared_ptr<MLFeatureProvider> provider;

    MLMultiArray melspectrogramFeatures() const;
    // Throws in the same cases as the multi-array accessor it is built on.
    MLShapedArray<Float16> melspectrogram_featuresShapedArray() const;

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

// ---- "AudioEncoder"

class AudioEncoderInput : public MLFeatureProvider {
public:
    // Overload choice follows the argument type: a multi-array is stored as it is, a shaped array
    // goes through makeMultiArray first.
    explicit AudioEncoderInput(MLMultiArray melspectrogram_features) : melspectrogram_features(std::move(melspectrogram_features)) {}
    explicit AudioEncoderInput(const MLShapedArray<float>& melspectrogram_features);

    MLMultiArray melspectrogram_features;

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

// Follows the pattern of MelSpectrogramOutput for the encoder's single output, whose name is also
// one of the text decoder's inputs.
class AudioEncoderOutput : public MLFeatureProvider {
public:
    explicit AudioEncoderOutput(std::shared_ptr<MLFeatureProvider> features) : provider(std::move(features)) {}
    // Packs the array into a provider of its own, so the accessors need no second path.
    explicit AudioEncoderOutput(MLMultiArray encoder_output_embeds);

    std::shared_ptr<MLFeatureProvider> provider;

    // Returned by value, but the array is a handle: writing its elements changes them for other
    // holders too.
    MLMultiArray encoder_output_embeds() const;
    MLShapedArray<Float16> encoder_output_embedsShapedArray() const;

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

// ---- "TextDecoder"

class TextDecoderInput : public MLFeatureProvider {
public:
    // All seven parameters have the same type, so the compiler does not notice two swapped
    // arguments. Keep to this order, which is also that of the fields.
    TextDecoderInput(MLMultiArray input_ids, MLMultiArray cache_length, MLMultiArray key_cache, MLMultiArray value_cache,
                     MLMultiArray kv_cache_update_mask, MLMultiArray encoder_output_embeds, MLMultiArray decoder_key_padding_mask)
        : input_ids(std::move(input_ids)), cache_length(std::move(cache_length)), key_cache(std::move(key_cache)),
          value_cache(std::move(value_cache)), kv_cache_update_mask(std::move(kv_cache_update_mask)),
          encoder_output_embeds(std::move(encoder_output_embeds)), decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}
    // Ids and cache length are int32_t and the other five float, so mixing these groups fails to
    // compile; a swap among the five does not.
    TextDecoderInput(const MLShapedArray<int32_t>& input_ids, const MLShapedArray<int32_t>& cache_length, const MLShapedArray<float>& key_cache,
                     const MLShapedArray<float>& value_cache, const MLShapedArray<float>& kv_cache_update_mask,
                     const MLShapedArray<float>& encoder_output_embeds, const MLShapedArray<float>& decoder_key_padding_mask);

    MLMultiArray input_ids;
    // Being a handle, it shows elements written elsewhere: if DecodingInputs holds the same array,
    // its reset changes the length seen here without a new record.
    MLMultiArray cache_length;
    MLMultiArray key_cache;
    MLMultiArray value_cache;
    // Shares elements in the same way; in DecodingInputs::reset the mask of this kind carries a
    // single 1 at the position to be written.
    MLMultiArray kv_cache_update_mask;
    MLMultiArray encoder_output_embeds;
    // DecodingInputs::reset writes 0 for a valid position and -10000 for an invalid one into its
    // mask of this name.
    MLMultiArray decoder_key_padding_mask;

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

// Three required outputs and one optional one. The required accessors throw when their array is
// missing; the alignment weights come back absent instead, so callers have to test them.
class TextDecoderOutput : public MLFeatureProvider {
public:
    // Keeps whatever the provider offers, including alignment weights, which the constructor from
    // arrays has no way to supply.
    explicit TextDecoderOutput(std::shared_ptr<MLFeatureProvider> features) : provider(std::move(features)) {}
    // Maps exactly "logits", "key_cache_updates" and "value_cache_updates".
    TextDecoderOutput(MLMultiArray logits, MLMultiArray key_cache_updates, MLMultiArray value_cache_updates);

    std::shared_ptr<MLFeatureProvider> provider;

    // Looked up anew at each call; keep the returned handle when reading many elements.
    MLMultiArray logits() const;
    MLShapedArray<Float16> logitsShapedArray() const;
    MLMultiArray key_cache_updates() const;
    MLShapedArray<Float16> key_cache_updatesShapedArray() const;
    MLMultiArray value_cache_updates() const;
    MLShapedArray<Float16> value_cache_updatesShapedArray() const;
    // Absent when the model gives no alignment-head weights.
    std::optional<MLMultiArray> alignment_heads_weights() const;
    // Absent exactly when the multi-array accessor is; otherwise the same weights as Float16.
    std::optional<MLShapedArray<Float16>> alignment_heads_weightsShapedArray() const;

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

// ---- "TextDecoderContextPrefill"

class TextDecoderCachePrefillInput : public MLFeatureProvider {
public:
    // Both arguments have the same type, so a swapped task and language would compile.
    TextDecoderCachePrefillInput(MLMultiArray task, MLMultiArray language) : task(std::move(task)), language(std::move(language)) {}
    TextDecoderCachePrefillInput(const MLShapedArray<int32_t>& task, const MLShapedArray<int32_t>& language);

    MLMultiArray task;
    MLMultiArray language;

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

// Holds the key and value cache contents computed ahead for a task and language. Both are required
// outputs, and each is checked when it is read, not when the record is built.
class TextDecoderCachePrefillOutput : public MLFeatureProvider {
public:
    explicit TextDecoderCachePrefillOutput(std::shared_ptr<MLFeatureProvider> features) : provider(std::move(features)) {}
    TextDecoderCachePrefillOutput(MLMultiArray key_cache_prefill, MLMultiArray value_cache_prefill);

    // Must be set before the typed accessors are used; they throw on null.
    std::shared_ptr<MLFeatureProvider> provider;

    MLMultiArray key_cache_prefill() const;
    MLShapedArray<Float16> key_cache_prefillShapedArray() const;
    MLMultiArray value_cache_prefill() const;
    MLShapedArray<Float16> value_cache_prefillShapedArray() const;

    // Lists what the provider holds, which may be more or less than the two arrays with accessors.
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
};

} // namespace ondrel
