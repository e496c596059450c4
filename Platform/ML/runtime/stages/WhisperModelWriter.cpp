/*
 * Turns a set of dimensions and a tensor callback into a folder of stage folders. The mel stage is
 * a description only, while the encoder and decoder each gather their weights in a TensorList,
 * which asks the callback for every tensor and keeps it in half precision. The optional prefill
 * stage comes last because it loads the three stages just written and runs them. Feature names and
 * shapes given to the descriptions are the same ones the prefill code feeds and reads, so both
 * must change together. A seeded random callback can stand in for real weights.
 */
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/kernels/Half.h"
#include "Platform/ML/runtime/layers/Encoder.h"

#include <cmath>
#include <map>

namespace platform::ml::runtime {

// The struct's defaults already hold this size (width 384, 6 heads, 4 layers), so only the
// alignment heads are filled in. Changing a default changes this model too.
WhisperDimensions WhisperDimensions::tiny() {
    WhisperDimensions d;
    d.alignmentHeads = {{2, 2}, {3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}};
    return d;
}

// Encoder and decoder get equal widths, which writeWhisperModel insists on. 512 over 8 heads keeps
// 64 values per head, the same as 384 over 6.
WhisperDimensions WhisperDimensions::base() {
    WhisperDimensions d;
    d.audioState = d.textState = 512;
    d.audioHeads = d.textHeads = 8;
    d.audioLayers = d.textLayers = 6;
    d.alignmentHeads = {{3, 1}, {4, 2}, {4, 3}, {4, 7}, {5, 1}, {5, 2}, {5, 4}, {5, 6}};
    return d;
}

// Derives the token ids from the vocabulary size alone, so vocabulary must be set before the call.
void WhisperDimensions::setTokensForVocabulary() {
    multilingual = vocabulary >= 51865;
    if (multilingual) {
        // end of text 50257, start of transcript 50258, then the languages, translate, transcribe
        startOfTranscript = 50258;
        languageTokenBegin = 50259;
        // Each token past 51865 counts as one more language and moves the task tokens up. 51865
        // gives 99 languages, translate 50358 and transcribe 50359; 51866 gives 100, 50359 and
        // 50360.
        languageCount = vocabulary - 51765 - 1;
        translateToken = languageTokenBegin + languageCount;
        transcribeToken = translateToken + 1;
    } else {
        startOfTranscript = 50257;
        // Zero languages also keeps the prefill table from being written. The language and task
        // token fields keep their earlier values here.
        languageCount = 0;
    }
}

namespace {

using Shape = std::vector<int64_t>;

// One SplitMix64 step: the state advances by a constant and a mixed copy of it is returned. The
// state is taken by reference so that successive calls give successive draws; the unsigned
// overflow is intended.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Folds the name in byte by byte, xor first and then multiply, as FNV-1a does. The result seeds
// the random weights, so any change here changes every random model.
uint64_t nameHash(const std::string& name) {
    uint64_t hash = 1469598103934665603ull;
    // Reading the bytes as unsigned gives the same hash whether or not plain char is signed on the
    // platform.
    for (unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

// The length test must come first: with a longer tail the unsigned subtraction would wrap around.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

MLFeatureDescription arrayFeature(const std::string& name, MLMultiArrayDataType type, Shape shape, bool optional = false) {
    return {name, MLFeatureType::multiArray, optional, MLMultiArrayConstraint{std::move(shape), type}};
}

// Features are stored under their own names. emplace keeps the first of two with the same name, so
// names within one list must differ.
StageDescription describe(const std::string& kind, std::vector<MLFeatureDescription> inputs,
                          std::vector<MLFeatureDescription> outputs, std::map<std::string, std::vector<int64_t>> dimensions) {
    StageDescription description;
    description.kind = kind;
    for (auto& feature : inputs) {
        description.modelDescription.inputDescriptionsByName.emplace(feature.name, feature);
    }
    for (auto& feature : outputs) {
        description.modelDescription.outputDescriptionsByName.emplace(feature.name, feature);
    }
    description.dimensions = std::move(dimensions);
    return description;
}

// Gathers the tensors of one stage in the order they are added. The prefix is used only to ask the
// source: "decoder." with "ln.weight" asks for "decoder.ln.weight" but stores "ln.weight". The
// source is held by reference and must outlive the list.
class TensorList {
public:
    TensorList(const TensorSource& source, std::string prefix) : source_(source), prefix_(std::move(prefix)) {}

    void add(const std::string& name, Shape shape) {
        std::vector<float> values = source_(prefix_ + name, shape);
        int64_t count = 1;
        for (int64_t d : shape) {
            count *= d;
        }
        // A source may return any number of values, so the count is checked against the product of
        // the shape before anything is stored. A shape of {384, 80, 3} needs 92160 values.
        if (int64_t(values.size()) != count) {
            throw MLModelError("tensor \"" + prefix_ + name + "\" has " + std::to_string(values.size()) +
                               " values, expected " + shapeText(shape));
        }
        addHalf(name, std::move(shape), values);
    }

    // Stores values already at hand without asking the source. There is no count check here, so
    // the caller must pass as many values as the shape holds.
    void addHalf(const std::string& name, Shape shape, const std::vector<float>& values) {
        std::vector<half_bits> half(values.size());
        floatToHalf(values.data(), half.data(), half.size());
        TensorData tensor{name, MLMultiArrayDataType::float16, std::move(shape), {}};
        // The half values are copied as raw bytes, two for each, in the byte order of the machine.
        const auto* bytes = reinterpret_cast<const std::byte*>(half.data());
        tensor.bytes.assign(bytes, bytes + half.size() * sizeof(half_bits));
        tensors.push_back(std::move(tensor));
    }

    // The weight has one row per output: going from 384 inputs to 1536 outputs asks for {1536,
    // 384}, and the bias for {1536}.
    void addLinear(const std::string& name, int64_t outputs, int64_t inputs, bool bias = true) {
        add(name + ".weight", {outputs, inputs});
        if (bias) {
            add(name + ".bias", {outputs});
        }
    }

    void addNorm(const std::string& name, int64_t width) {
        add(name + ".weight", {width});
        add(name + ".bias", {width});
    }

    void addAttention(const std::string& name, int64_t width) {
        addLinear(name + ".query", width, width);
        // Whisper's key projection has no bias, so asking the source for one would name a tensor
        // that checkpoints do not hold.
        addLinear(name + ".key", width, width, false);
        addLinear(name + ".value", width, width);
        addLinear(name + ".out", width, width);
    }

    std::vector<TensorData> tensors;

private:
    const TensorSource& source_;
    std::string prefix_;
};


MLMultiArray intArray(int32_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<int32_t>()[0] = value;
    return array;
}

// Runs the decoder over each three-token prompt and records the keys and values it yields. The
// three stages must already be in the folder. The encoder runs once, since its output is the same
// for every prompt.
void writePrefill(const std::filesystem::path& folder, const WhisperDimensions& d) {
    // All layers are stacked along one axis: 4 layers of width 384 make 1536 rows.
    const int64_t rows = int64_t(d.textLayers) * d.textState;
    const int64_t prompt = 3, positions = d.cachePositions;
    auto mel = MLModel::load(folder / "MelSpectrogram.mlmodelc");
    auto encoder = MLModel::load(folder / "AudioEncoder.mlmodelc");
    auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc");

    MLMultiArray silence({d.samples}, MLMultiArrayDataType::float32);
    auto features = mel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(silence)}}));
    auto encoded = encoder->prediction(
        MLDictionaryFeatureProvider({{"melspectrogram_features", *features->featureValue("melspectrogram_features")}}));
    MLFeatureValue encoderOutput = *encoded->featureValue("encoder_output_embeds");

    // The table is laid out as task, language, row, prompt position. With 99 languages and 1536
    // rows that is 2 * 99 * 1536 * 3 = 912384 floats for the keys and as many for the values.
    std::vector<float> keys(std::size_t(2 * d.languageCount * rows * prompt));
    std::vector<float> values(keys.size());
    // The caches are reused from prompt to prompt without being cleared. Columns left by the
    // previous prompt do no harm, because the padding mask hides everything past the current
    // position.
    MLMultiArray keyCache({1, rows, 1, positions}, MLMultiArrayDataType::float16);
    MLMultiArray valueCache({1, rows, 1, positions}, MLMultiArrayDataType::float16);
    MLMultiArray updateMask({1, positions}, MLMultiArrayDataType::int32);
    MLMultiArray paddingMask({1, positions}, MLMultiArrayDataType::float16);
    for (int task = 0; task < 2; ++task) {
        for (int language = 0; language < d.languageCount; ++language) {
            // Task 0 is transcribe and task 1 is translate; this fixes the meaning of the table's
            // first axis, and a reader of the table must use the same order.
            const int tokens[3] = {d.startOfTranscript, d.languageTokenBegin + language,
                                   task == 1 ? d.translateToken : d.transcribeToken};
            // Start of this prompt's block. For task 1 and language 2 of 99, with 1536 rows, it is
            // (99 + 2) * 1536 * 3 = 465408.
            float* entryKeys = keys.data() + std::size_t((task * d.languageCount + language) * rows * prompt);
            float* entryValues = values.data() + std::size_t((task * d.languageCount + language) * rows * prompt);
            for (int64_t i = 0; i < prompt; ++i) {
                for (int64_t j = 0; j < positions; ++j) {
                    // At i = 1 the update mask is 0, 1, 0, ... and the padding mask 0, 0, -10000,
                    // ...: the token writes column 1 and attends to columns 0 and 1. -10000 still
                    // fits in half precision, whose largest magnitude is 65504.
                    updateMask.setValue(j, j == i ? 1 : 0);
                    paddingMask.setValue(j, j <= i ? 0 : -10000);
                }
                auto step = decoder->prediction(MLDictionaryFeatureProvider({
                    {"input_ids", MLFeatureValue(intArray(tokens[i]))},
                    {"cache_length", MLFeatureValue(intArray(int32_t(i)))},
                    {"key_cache", MLFeatureValue(keyCache)},
                    {"value_cache", MLFeatureValue(valueCache)},
                    {"kv_cache_update_mask", MLFeatureValue(updateMask)},
                    {"encoder_output_embeds", encoderOutput},
                    {"decoder_key_padding_mask", MLFeatureValue(paddingMask)},
                }));
                MLMultiArray keyUpdate = *step->featureValue("key_cache_updates")->multiArrayValue();
                MLMultiArray valueUpdate = *step->featureValue("value_cache_updates")->multiArrayValue();
                // The step returns one value per row. It goes into the cache so that the next
                // token can attend to it, and into the table. The strides differ: with 224 cache
                // positions, row 2 at i = 1 is cache index 449 but table index 7.
                for (int64_t r = 0; r < rows; ++r) {
                    double k = keyUpdate.value(r), v = valueUpdate.value(r);
                    keyCache.setValue(r * positions + i, k);
                    valueCache.setValue(r * positions + i, v);
                    entryKeys[r * prompt + i] = float(k);
                    entryValues[r * prompt + i] = float(v);
                }
            }
        }
    }

    // An empty source is enough because only addHalf is used below; add would call it and throw.
    // It is a named variable because the list keeps a reference to it.
    TensorSource none;
    TensorList list(none, "");
    list.addHalf("key_cache_prefill", {2, d.languageCount, rows, prompt}, keys);
    list.addHalf("value_cache_prefill", {2, d.languageCount, rows, prompt}, values);
    // The outputs have the shape of one table entry, selected by task and language. The token ids
    // the table was computed with are recorded beside it.
    auto description = describe(
        "TextDecoderContextPrefill",
        {arrayFeature("task", MLMultiArrayDataType::int32, {1}), arrayFeature("language", MLMultiArrayDataType::int32, {1})},
        {arrayFeature("key_cache_prefill", MLMultiArrayDataType::float16, {1, rows, 1, prompt}),
         arrayFeature("value_cache_prefill", MLMultiArrayDataType::float16, {1, rows, 1, prompt})},
        {{"n_text_state", {d.textState}},
         {"n_text_layer", {d.textLayers}},
         {"start_of_transcript", {d.startOfTranscript}},
         {"language_token_begin", {d.languageTokenBegin}},
         {"language_count", {d.languageCount}},
         {"translate_token", {d.translateToken}},
         {"transcribe_token", {d.transcribeToken}}});
    writeStageFolder(folder / "TextDecoderContextPrefill.mlmodelc", std::move(description), list.tensors);
}

} // namespace

// The returned callback captures the seed by value and keeps no state between calls, so it may
// outlive this function and tensors may be asked for in any order.
TensorSource randomWhisperTensors(uint64_t seed) {
    return [seed](const std::string& name, const std::vector<int64_t>& shape) {
        int64_t count = 1;
        for (int64_t d : shape) {
            count *= d;
        }
        std::vector<float> values(static_cast<std::size_t>(count));
        // Whisper's encoder positions are fixed sinusoids, not learned weights. This test must
        // precede the general "positional_embedding" one below, which would match the same name.
        if (endsWith(name, "encoder.positional_embedding")) {
            return sinusoidalPositions(int(shape[0]), int(shape[1]));
        }
        // Scale: unit-variance activations through matrices, small biases, norms near identity.
        double spread = 0.1, centre = 0.0;
        // The decoder's final norm is compared by its whole name because "ln.weight" after a dot
        // does not match "_ln.weight". Names that match no branch, such as biases, keep centre 0
        // and spread 0.1.
        if (endsWith(name, "_ln.weight") || endsWith(name, "ln_post.weight") || name == "decoder.ln.weight") {
            centre = 1.0;
        } else if (endsWith(name, "token_embedding.weight")) {
            spread = 1.0;
        } else if (endsWith(name, "positional_embedding")) {
            spread = 0.2;
        } else if (endsWith(name, ".weight") && shape.size() >= 2) {
            // Fan-in is the product of all axes but the first, the number of inputs to one output.
            // A convolution of {384, 80, 3} has 240 and gets a spread of about 0.065.
            int64_t fanIn = 1;
            for (std::size_t i = 1; i < shape.size(); ++i) {
                fanIn *= shape[i];
            }
            spread = 1.0 / std::sqrt(double(fanIn));
        }
        // Mixing the name into the seed gives each tensor its own sequence, so adding layers
        // leaves the values of the others as they were.
        uint64_t state = seed ^ nameHash(name);
        for (std::size_t i = 0; i < values.size(); i += 2) {
            // Box-Muller on two uniform draws in (0, 1]
            double u1 = (double(splitmix(state) >> 11) + 1.0) * 0x1p-53;
            // Shifting right by 11 leaves 53 bits, which a double holds exactly. The first draw
            // has 1 added so that its logarithm stays finite; this one is only an angle and may be
            // 0.
            double u2 = double(splitmix(state) >> 11) * 0x1p-53;
            double radius = std::sqrt(-2.0 * std::log(u1));
            values[i] = float(centre + spread * radius * std::cos(2.0 * M_PI * u2));
            // Each pair of draws yields two values; with an odd count the last sine is dropped.
            if (i + 1 < values.size()) {
                values[i + 1] = float(centre + spread * radius * std::sin(2.0 * M_PI * u2));
            }
        }
        return values;
    };
}

// The error code overload makes a missing or unreadable folder look empty, so the answer is false
// instead of an exception.
bool isWhisperModelFolder(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".mlmodelc" && std::filesystem::is_regular_file(entry.path() / modelDescriptionFileName, error)) {
            return true;
        }
    }
    return false;
}

void checkModelFolderTarget(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) {
        return;
    }
    if (!std::filesystem::is_directory(folder)) {
        throw MLModelError(folder.string() + ": exists and is not a folder; nothing written");
    }
    // A non-empty folder must already hold a stage, which keeps a mistyped path from mixing stages
    // into unrelated files.
    if (!std::filesystem::is_empty(folder) && !isWhisperModelFolder(folder)) {
        throw MLModelError(folder.string() + ": exists and is not a model folder; nothing written");
    }
}

void writeWhisperModel(const std::filesystem::path& folder, const WhisperDimensions& d, const TensorSource& tensors,
                       PrefillStage prefill) {
    checkModelFolderTarget(folder);
    std::filesystem::create_directories(folder);
    // The 160 samples per frame must match the hop_length written below. 480000 samples give 3000
    // mel frames, twice the 1500 audio positions, as the encoder's second convolution halves the
    // frame count.
    const int64_t frames = d.audioContext, inputFrames = d.samples / 160;
    // The widths must agree because the encoder's output is fed to the decoder as it is, and each
    // describes that array with its own width.
    if (inputFrames != 2 * frames || d.audioState != d.textState) {
        throw MLModelError("unsupported dimensions: the window must give twice n_audio_ctx frames and the encoder and "
                           "decoder widths must agree");
    }

    writeStageFolder(folder / "MelSpectrogram.mlmodelc",
                     describe("MelSpectrogram", {arrayFeature("audio", MLMultiArrayDataType::float32, {d.samples})},
                              {arrayFeature("melspectrogram_features", MLMultiArrayDataType::float16,
                                            {1, d.melCount, 1, inputFrames})},
                              {{"n_mels", {d.melCount}},
                               {"n_fft", {400}},
                               {"hop_length", {160}},
                               {"sample_rate", {16000}}}));

    {
        const int64_t w = d.audioState;
        TensorList list(tensors, "encoder.");
        // Convolution weights are ordered output channels, input channels, kernel width.
        list.add("conv1.weight", {w, d.melCount, 3});
        list.add("conv1.bias", {w});
        list.add("conv2.weight", {w, w, 3});
        list.add("conv2.bias", {w});
        list.add("positional_embedding", {frames, w});
        for (int i = 0; i < d.audioLayers; ++i) {
            const std::string p = "blocks." + std::to_string(i);
            list.addNorm(p + ".attn_ln", w);
            list.addAttention(p + ".attn", w);
            list.addNorm(p + ".mlp_ln", w);
            list.addLinear(p + ".mlp.0", 4 * w, w);
            list.addLinear(p + ".mlp.2", w, 4 * w);
        }
        list.addNorm("ln_post", w);
        writeStageFolder(
            folder / "AudioEncoder.mlmodelc",
            describe("AudioEncoder",
                     {arrayFeature("melspectrogram_features", MLMultiArrayDataType::float16, {1, d.melCount, 1, inputFrames})},
                     {arrayFeature("encoder_output_embeds", MLMultiArrayDataType::float16, {1, w, 1, frames})},
                     {{"n_mels", {d.melCount}},
                      {"n_audio_ctx", {frames}},
                      {"n_audio_state", {w}},
                      {"n_audio_head", {d.audioHeads}},
                      {"n_audio_layer", {d.audioLayers}}}),
            list.tensors);
    }

    {
        const int64_t w = d.textState, rows = int64_t(d.textLayers) * w, positions = d.cachePositions;
        TensorList list(tensors, "decoder.");
        // Whisper reuses the token embedding to compute the logits, so no separate output matrix
        // is written.
        list.add("token_embedding.weight", {d.vocabulary, w});
        list.add("positional_embedding", {d.textContext, w});
        for (int i = 0; i < d.textLayers; ++i) {
            const std::string p = "blocks." + std::to_string(i);
            list.addNorm(p + ".attn_ln", w);
            list.addAttention(p + ".attn", w);
            list.addNorm(p + ".cross_attn_ln", w);
            list.addAttention(p + ".cross_attn", w);
            list.addNorm(p + ".mlp_ln", w);
            list.addLinear(p + ".mlp.0", 4 * w, w);
            list.addLinear(p + ".mlp.2", w, 4 * w);
        }
        list.addNorm("ln", w);
        std::vector<MLFeatureDescription> outputs{
            arrayFeature("logits", MLMultiArrayDataType::float16, {1, 1, d.vocabulary}),
            arrayFeature("key_cache_updates", MLMultiArrayDataType::float16, {1, rows, 1, 1}),
            arrayFeature("value_cache_updates", MLMultiArrayDataType::float16, {1, rows, 1, 1})};
        std::map<std::string, std::vector<int64_t>> dimensions{{"n_vocab", {d.vocabulary}},
                                                               {"n_text_ctx", {d.textContext}},
                                                               {"n_text_state", {w}},
                                                               {"n_text_head", {d.textHeads}},
                                                               {"n_text_layer", {d.textLayers}},
                                                               {"n_audio_ctx", {frames}}};
        // The output and the dimension go together: without alignment heads the stage declares
        // neither.
        if (!d.alignmentHeads.empty()) {
            outputs.push_back(arrayFeature("alignment_heads_weights", MLMultiArrayDataType::float16, {1, frames}));
            std::vector<int64_t> heads;
            // Pairs are flattened to layer, head, layer, head: {2, 2}, {3, 0} becomes 2, 2, 3, 0.
            // A reader must take them two at a time.
            for (auto [layer, head] : d.alignmentHeads) {
                heads.push_back(layer);
                heads.push_back(head);
            }
            dimensions["alignment_heads"] = heads;
        }
        writeStageFolder(folder / "TextDecoder.mlmodelc",
                         describe("TextDecoder",
                                  {arrayFeature("input_ids", MLMultiArrayDataType::int32, {1}),
                                   arrayFeature("cache_length", MLMultiArrayDataType::int32, {1}),
                                   arrayFeature("key_cache", MLMultiArrayDataType::float16, {1, rows, 1, positions}),
                                   arrayFeature("value_cache", MLMultiArrayDataType::float16, {1, rows, 1, positions}),
                                   arrayFeature("kv_cache_update_mask", MLMultiArrayDataType::int32, {1, positions}),
                                   arrayFeature("encoder_output_embeds", MLMultiArrayDataType::float16, {1, w, 1, frames}),
                                   arrayFeature("decoder_key_padding_mask", MLMultiArrayDataType::float16, {1, positions})},
                                  outputs, dimensions),
                         list.tensors);
    }

    // English-only vocabularies have no language tokens to tabulate, so for them a request for the
    // table is passed over without an error.
    if (prefill == PrefillStage::approximate && d.multilingual && d.languageCount > 0) {
        writePrefill(folder, d);
    } else {
        // One left from an earlier model would be loaded with this one.
        std::filesystem::remove_all(folder / "TextDecoderContextPrefill.mlmodelc");
    }
}

} // namespace platform::ml::runtime
