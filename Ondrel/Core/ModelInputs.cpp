/*
 * Implements the stage records on a few shared helpers that translate between feature names and
 * arrays. Input records answer a lookup by comparing the name with a fixed list of their own
 * fields. Output records forward to their provider, and those built from bare arrays first pack
 * them into a dictionary provider, so both kinds are read along the same path. Typed accessors of
 * required outputs throw when the array cannot be had, while the generic lookups return an absent
 * value.
 */
#include "Ondrel/Core/ModelInputs.h"

#include "Platform/ML/MLError.h"

#include <map>

namespace ondrel {

using platform::ml::makeMultiArray;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelError;

namespace {

// The list carries pointers, so building it copies no array handles; just the matching one is
// wrapped. The pointed-to arrays must live until the call returns, which holds for the members
// passed here. A name outside the list gives an absent value, not an error.
std::optional<MLFeatureValue> wrap(const std::string& name, std::initializer_list<std::pair<const char*, const MLMultiArray*>> fields) {
    for (const auto& [field, array] : fields) {
        if (name == field) return MLFeatureValue(*array);
    }
    return std::nullopt;
}

// A null provider counts as a missing output. The two messages tell a name the model did not
// deliver from one it delivered with another kind of value, so keep both tests. The array is
// returned by value, as a handle of its own.
MLMultiArray required(const std::shared_ptr<MLFeatureProvider>& provider, const char* name) {
    auto value = provider ? provider->featureValue(name) : std::nullopt;
    if (!value) throw MLModelError(std::string("Model output \"") + name + "\" is missing");
    auto array = value->multiArrayValue();
    if (!array) throw MLModelError(std::string("Model output \"") + name + "\" is not a multi-array");
    return *array;
}

// The pointers refer to constructor parameters that end with the constructor; each array is
// wrapped into the map before that, so the provider does not depend on them. If a name occurred
// twice, emplace would keep the first array.
std::shared_ptr<MLFeatureProvider> dictionary(std::initializer_list<std::pair<const char*, const MLMultiArray*>> fields) {
    std::map<std::string, MLFeatureValue> values;
    for (const auto& [name, array] : fields) values.emplace(name, MLFeatureValue(*array));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

// A null provider yields an empty set here, so listing names works even where a required accessor
// would throw.
std::set<std::string> namesOf(const std::shared_ptr<MLFeatureProvider>& provider) {
    return provider ? provider->featureNames() : std::set<std::string>{};
}

// Absence is passed on for the caller to judge, whether the provider is null or does not know the
// name.
std::optional<MLFeatureValue> valueOf(const std::shared_ptr<MLFeatureProvider>& provider, const std::string& name) {
    return provider ? provider->featureValue(name) : std::nullopt;
}

// Builds a new shaped array at each call, so a caller that reads many elements should keep the
// result instead of calling the accessor again in a loop.
MLShapedArray<Float16> half(const MLMultiArray& array) { return MLShapedArray<Float16>(array); }

} // namespace

// ---- MelSpectrogram

MelSpectrogramInput::MelSpectrogramInput(const MLShapedArray<float>& audio) : audio(makeMultiArray(audio)) {}

// This set and the list in featureValue must name the same features. A name added just here would
// be announced and then yield no value.
std::set<std::string> MelSpectrogramInput::featureNames() const { return {"audio"}; }

std::optional<MLFeatureValue> MelSpectrogramInput::featureValue(const std::string& name) const { return wrap(name, {{"audio", &audio}}); }

MelSpectrogramOutput::MelSpectrogramOutput(MLMultiArray melspectrogram_features)
    : provider(dictionary({{"melspectrogram_features", &melspectrogram_features}})) {}

// The string is what finds the output; the method's own spelling differs from it and plays no part
// in the lookup.
MLMultiArray MelSpectrogramOutput::melspectrogramFeatures() const { return required(provider, "melspectrogram_features"); }

// Goes through the multi-array accessor, so a missing output throws the same error here.
MLShapedArray<Float16> MelSpectrogramOutput::melspectrogram_featuresShapedArray() const { return half(melspectrogramFeatures()); }

std::set<std::string> MelSpectrogramOutput::featureNames() const { return namesOf(provider); }

// Answers for any name the provider knows, not just the one with a typed accessor, and does not
// throw for an unknown one.
std::optional<MLFeatureValue> MelSpectrogramOutput::featureValue(const std::string& name) const { return valueOf(provider, name); }

// ---- AudioEncoder

AudioEncoderInput::AudioEncoderInput(const MLShapedArray<float>& melspectrogram_features)
    : melspectrogram_features(makeMultiArray(melspectrogram_features)) {}

// The same feature name as the output of MelSpectrogramOutput, so the array read there fits this
// record by name.
std::set<std::string> AudioEncoderInput::featureNames() const { return {"melspectrogram_features"}; }

std::optional<MLFeatureValue> AudioEncoderInput::featureValue(const std::string& name) const {
    return wrap(name, {{"melspectrogram_features", &melspectrogram_features}});
}

// The result is a provider with this single entry; asking it for another name gives nothing.
AudioEncoderOutput::AudioEncoderOutput(MLMultiArray encoder_output_embeds)
    : provider(dictionary({{"encoder_output_embeds", &encoder_output_embeds}})) {}

// The lookup is repeated on each call, so replacing `provider` takes effect at the next read.
MLMultiArray AudioEncoderOutput::encoder_output_embeds() const { return required(provider, "encoder_output_embeds"); }

MLShapedArray<Float16> AudioEncoderOutput::encoder_output_embedsShapedArray() const { return half(encoder_output_embeds()); }

std::set<std::string> AudioEncoderOutput::featureNames() const { return namesOf(provider); }

std::optional<MLFeatureValue> AudioEncoderOutput::featureValue(const std::string& name) const { return valueOf(provider, name); }

// ---- TextDecoder

TextDecoderInput::TextDecoderInput(const MLShapedArray<int32_t>& input_ids, const MLShapedArray<int32_t>& cache_length,
                                   const MLShapedArray<float>& key_cache, const MLShapedArray<float>& value_cache,
                                   const MLShapedArray<float>& kv_cache_update_mask, const MLShapedArray<float>& encoder_output_embeds,
                                   const MLShapedArray<float>& decoder_key_padding_mask)
    : input_ids(makeMultiArray(input_ids)), cache_length(makeMultiArray(cache_length)), key_cache(makeMultiArray(key_cache)),
      value_cache(makeMultiArray(value_cache)), kv_cache_update_mask(makeMultiArray(kv_cache_update_mask)),
      encoder_output_embeds(makeMultiArray(encoder_output_embeds)), decoder_key_padding_mask(makeMultiArray(decoder_key_padding_mask)) {}

// Seven names, to be kept in step with the list in featureValue. As a std::set they come out
// sorted, not in the order of the constructor's arguments.
std::set<std::string> TextDecoderInput::featureNames() const {
    return {"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask", "encoder_output_embeds", "decoder_key_padding_mask"};
}

// Each string is paired with its field by hand. The arrays all have one type, so a wrong pairing
// would compile and feed the model the wrong array under a valid name.
std::optional<MLFeatureValue> TextDecoderInput::featureValue(const std::string& name) const {
    return wrap(name, {{"input_ids", &input_ids},
                       {"cache_length", &cache_length},
                       {"key_cache", &key_cache},
                       {"value_cache", &value_cache},
                       {"kv_cache_update_mask", &kv_cache_update_mask},
                       {"encoder_output_embeds", &encoder_output_embeds},
                       {"decoder_key_padding_mask", &decoder_key_padding_mask}});
}

// No alignment weights are entered, so alignment_heads_weights() is absent on an output built this
// way.
TextDecoderOutput::TextDecoderOutput(MLMultiArray logits, MLMultiArray key_cache_updates, MLMultiArray value_cache_updates)
    : provider(dictionary({{"logits", &logits}, {"key_cache_updates", &key_cache_updates}, {"value_cache_updates", &value_cache_updates}})) {}

MLMultiArray TextDecoderOutput::logits() const { return required(provider, "logits"); }
MLShapedArray<Float16> TextDecoderOutput::logitsShapedArray() const { return half(logits()); }
// The update arrays are handed out as the provider holds them; nothing here merges them into the
// key or value cache.
MLMultiArray TextDecoderOutput::key_cache_updates() const { return required(provider, "key_cache_updates"); }
MLShapedArray<Float16> TextDecoderOutput::key_cache_updatesShapedArray() const { return half(key_cache_updates()); }
MLMultiArray TextDecoderOutput::value_cache_updates() const { return required(provider, "value_cache_updates"); }
MLShapedArray<Float16> TextDecoderOutput::value_cache_updatesShapedArray() const { return half(value_cache_updates()); }

// Uses valueOf instead of required because this output is optional. A null provider, a missing
// feature and a value that is not a multi-array all end as absent, so a caller cannot tell them
// apart.
std::optional<MLMultiArray> TextDecoderOutput::alignment_heads_weights() const {
    auto value = valueOf(provider, "alignment_heads_weights");
    if (!value) return std::nullopt;
    return value->multiArrayValue();
}

// The absent case must be settled before converting, since half needs an actual array.
std::optional<MLShapedArray<Float16>> TextDecoderOutput::alignment_heads_weightsShapedArray() const {
    auto array = alignment_heads_weights();
    if (!array) return std::nullopt;
    return half(*array);
}

std::set<std::string> TextDecoderOutput::featureNames() const { return namesOf(provider); }

std::optional<MLFeatureValue> TextDecoderOutput::featureValue(const std::string& name) const { return valueOf(provider, name); }

// ---- TextDecoderContextPrefill

TextDecoderCachePrefillInput::TextDecoderCachePrefillInput(const MLShapedArray<int32_t>& task, const MLShapedArray<int32_t>& language)
    : task(makeMultiArray(task)), language(makeMultiArray(language)) {}

// Both names must also appear in the featureValue list below.
std::set<std::string> TextDecoderCachePrefillInput::featureNames() const { return {"task", "language"}; }

std::optional<MLFeatureValue> TextDecoderCachePrefillInput::featureValue(const std::string& name) const {
    return wrap(name, {{"task", &task}, {"language", &language}});
}

// Entry names carry the suffix "_prefill", unlike the "_updates" entries of TextDecoderOutput, so
// the two kinds of output cannot stand in for each other.
TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(MLMultiArray key_cache_prefill, MLMultiArray value_cache_prefill)
    : provider(dictionary({{"key_cache_prefill", &key_cache_prefill}, {"value_cache_prefill", &value_cache_prefill}})) {}

// Key and value arrays are fetched separately: if just one is missing, the accessor of the other
// still works.
MLMultiArray TextDecoderCachePrefillOutput::key_cache_prefill() const { return required(provider, "key_cache_prefill"); }
MLShapedArray<Float16> TextDecoderCachePrefillOutput::key_cache_prefillShapedArray() const { return half(key_cache_prefill()); }
MLMultiArray TextDecoderCachePrefillOutput::value_cache_prefill() const { return required(provider, "value_cache_prefill"); }
MLShapedArray<Float16> TextDecoderCachePrefillOutput::value_cache_prefillShapedArray() const { return half(value_cache_prefill()); }

std::set<std::string> TextDecoderCachePrefillOutput::featureNames() const { return namesOf(provider); }

// Absent for an unknown name, where the accessors above throw.
std::optional<MLFeatureValue> TextDecoderCachePrefillOutput::featureValue(const std::string& name) const { return valueOf(provider, name); }

} // namespace ondrel
