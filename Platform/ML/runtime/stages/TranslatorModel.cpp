/*
 * Loads, runs and writes the translator's model folders. Loading goes from a stage description
 * through bounded dimensions and named tensors to a shared, constant network, which the stage
 * wraps to turn one padded row of ids into another. Writing runs the other way: it asks a callback
 * for each tensor, converts it to half precision and stores it with a matching description. The
 * two directions spell tensor names, shapes and dimension keys separately, so a change on one side
 * needs the same change on the other. Preset dimensions and a seeded random source supply models
 * without a checkpoint.
 */
#include "Platform/ML/runtime/stages/TranslatorModel.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"
#include "Platform/ML/runtime/stages/StageSupport.h"

#include <cmath>
#include <random>

namespace platform::ml::runtime {
namespace {

using Shape = std::vector<int64_t>;

// Joins several d by d projections into one layer, so that one matrix product yields them all.
// Weights are stored row by row with one row per output, so appending whole matrices stacks their
// outputs: q, k and v at d = 512 give 1536 outputs from 512 inputs, with q in outputs 0 to 511, k
// from 512 and v from 1024. The order of parts therefore fixes where each result lies.
HalfLinearWeights stackedProjections(const WeightSet& t, const std::string& prefix, int64_t d,
                                     std::initializer_list<const char*> parts) {
    HalfLinearWeights layer;
    layer.inputs = std::size_t(d);
    for (const char* part : parts) {
        auto weight = halfTensor(t, prefix + "." + part + "_proj.weight", {d, d});
        auto bias = floatTensor(t, prefix + "." + part + "_proj.bias", {d});
        layer.weight.insert(layer.weight.end(), weight.begin(), weight.end());
        layer.bias.insert(layer.bias.end(), bias.begin(), bias.end());
        layer.outputs += std::size_t(d);
    }
    return layer;
}

// Collects one layer's weights under the name prefix p. Shapes are given as outputs, then inputs,
// so fc1 widens d to f and fc2 brings it back.
TranslatorBlockWeights block(const WeightSet& t, const std::string& p, int64_t d, int64_t f, bool decoder) {
    TranslatorBlockWeights b;
    b.selfQkv = stackedProjections(t, p + ".self_attn", d, {"q", "k", "v"});
    b.selfOut = halfLinear(t, p + ".self_attn.out_proj", d, d);
    b.selfNorm = normWeights(t, p + ".self_attn_layer_norm", d);
    // Cross-attention keeps its query apart from the stacked key and value because they have
    // different inputs: queries come from the decoder's state, keys and values from the encoder's
    // output. Encoder blocks leave these fields at their defaults.
    if (decoder) {
        b.crossQuery = halfLinear(t, p + ".encoder_attn.q_proj", d, d);
        b.crossKeyValue = stackedProjections(t, p + ".encoder_attn", d, {"k", "v"});
        b.crossOut = halfLinear(t, p + ".encoder_attn.out_proj", d, d);
        b.crossNorm = normWeights(t, p + ".encoder_attn_layer_norm", d);
    }
    b.fc1 = halfLinear(t, p + ".fc1", f, d);
    b.fc2 = halfLinear(t, p + ".fc2", d, f);
    b.finalNorm = normWeights(t, p + ".final_layer_norm", d);
    return b;
}

// Shares a constant network and keeps everything that belongs to one request in locals of predict,
// which changes no member.
class TextTranslatorStage final : public Stage {
public:
    TextTranslatorStage(const StageDescription& description, std::shared_ptr<const Translator> translator, int beams)
        : description_(description), translator_(std::move(translator)), beams_(beams) {}

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token stop) const override {
        const auto& dims = translator_->dimensions();
        MLMultiArray ids = requireArray(input, "input_ids");
        std::vector<int> row;
        for (int64_t i = 0; i < ids.count(); ++i) {
            const int64_t token = int64_t(ids.value(i));
            // The source row ends at the first padding id, and whatever follows is ignored. With
            // padding 95, the input 17, 42, 0, 95, 95 gives the row 17, 42, 0.
            if (token == dims.padToken) {
                break;
            }
            row.push_back(int(token));
        }
        int beams = beams_;
        // A request may override the beam count stored with the model for this one call.
        if (input.featureValue("num_beams")) {
            beams = int(scalarInput(input, "num_beams"));
        }
        // Starting from all padding means that only the translation and its end token need
        // writing. An input with no tokens skips the network and returns this row as it is,
        // without an end token. Ids travel as floats without loss, since the vocabulary limit of
        // 2^20 is below the 2^24 up to which a float holds every integer.
        std::vector<float> out(std::size_t(dims.positions), float(dims.padToken));
        if (!row.empty()) {
            TranslateOptions options;
            options.beams = beams;
            std::vector<std::vector<int>> result;
            try {
                // The network takes a batch; this stage sends one row and reads back only
                // result[0].
                result = translator_->translate({row}, options, stop);
            } catch (const std::invalid_argument& error) {
                throw MLModelError(error.what());
            }
            for (std::size_t i = 0; i < result[0].size(); ++i) {
                out[i] = float(result[0][i]);
            }
            // The end token goes right after the translation: three tokens fill slots 0 to 2 and
            // the end token slot 3. The row must therefore have room for one more than the
            // translation's length.
            out[result[0].size()] = float(dims.endToken);
        }
        std::map<std::string, MLFeatureValue> result;
        result.emplace("output_ids", MLFeatureValue(makeOutput(description_, "output_ids", out.data())));
        return std::make_shared<MLDictionaryFeatureProvider>(std::move(result));
    }

private:
    StageDescription description_;
    std::shared_ptr<const Translator> translator_;
    int beams_;
};

// One step of the SplitMix64 generator: the state advances by a fixed odd amount and a mixed copy
// of it is returned. Unsigned wraparound is part of the method. Changing a constant or shift
// changes the weights produced for every seed.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The length is compared first because the subtraction is unsigned and would wrap for a text
// shorter than the tail.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

MLFeatureDescription arrayFeature(const std::string& name, Shape shape, bool optional = false) {
    return {name, MLFeatureType::multiArray, optional, MLMultiArrayConstraint{std::move(shape), MLMultiArrayDataType::int32}};
}

} // namespace

// Reads and bounds the dimensions before any tensor, since they supply the shapes that the tensors
// are checked against. The vocabulary comes before the token ids, whose upper limit is one less
// than it.
std::shared_ptr<const Translator> loadTranslator(const StageDescription& description,
                                                 std::shared_ptr<const WeightSet> weightSet) {
    TranslatorDimensions dims;
    const int64_t heads = boundedDimension(description, "heads", 1, 256);
    const int64_t d = boundedDimension(description, "width", 1, 16384);
    if (d % heads != 0) {
        failDescription(description, "width " + std::to_string(d) + " is not a multiple of heads " + std::to_string(heads));
    }
    const int64_t vocabulary = boundedDimension(description, "vocabulary", 2, 1 << 20);
    const int64_t f = boundedDimension(description, "feed_forward", 1, 65536);
    const int64_t encoderLayers = boundedDimension(description, "encoder_layers", 1, 64);
    const int64_t decoderLayers = boundedDimension(description, "decoder_layers", 1, 64);
    dims.positions = int(boundedDimension(description, "positions", 2, 4096));
    dims.padToken = int(boundedDimension(description, "pad_token", 0, vocabulary - 1));
    dims.endToken = int(boundedDimension(description, "end_token", 0, vocabulary - 1));
    dims.decoderStartToken = int(boundedDimension(description, "decoder_start_token", 0, vocabulary - 1));
    // The stage cuts its input at the first padding id, so with equal ids the closing end token
    // would be cut off as well.
    if (dims.padToken == dims.endToken) {
        failDescription(description, "pad_token and end_token must differ");
    }
    dims.vocabulary = int(vocabulary);
    dims.width = int(d);
    dims.heads = int(heads);
    dims.encoderLayers = int(encoderLayers);
    dims.decoderLayers = int(decoderLayers);
    dims.feedForward = int(f);

    const WeightSet& t = requireWeights(description, weightSet);
    TranslatorWeights w;
    w.dimensions = dims;
    // A half-precision table is used in place: the view points into the weight set's bytes, and
    // owner keeps that set alive as long as the network needs it. For 58101 tokens of width 512
    // this avoids a copy of 59,495,424 bytes. Other stored types are converted into an owned copy.
    if (const TensorView& tokens = t.tensor("shared.weight", {vocabulary, d}); tokens.dataType == MLMultiArrayDataType::float16) {
        w.tokens.view = reinterpret_cast<const half_bits*>(tokens.data);
        w.tokens.viewCount = std::size_t(tokens.count());
        w.tokens.owner = weightSet;
    } else {
        w.tokens.copy = halfTensor(t, "shared.weight", {vocabulary, d});
    }
    w.logitsBias = floatTensor(t, "final_logits_bias", {vocabulary});
    // Positions are computed from the dimensions, which is why the writer stores no tensor for
    // them.
    w.positions = translatorPositions(dims.positions, dims.width);
    for (int64_t i = 0; i < encoderLayers; ++i) {
        w.encoder.push_back(block(t, "encoder.layers." + std::to_string(i), d, f, false));
    }
    for (int64_t i = 0; i < decoderLayers; ++i) {
        w.decoder.push_back(block(t, "decoder.layers." + std::to_string(i), d, f, true));
    }
    return std::make_shared<const Translator>(std::move(w));
}

std::unique_ptr<Stage> makeTextTranslatorStage(const StageDescription& description, std::shared_ptr<const WeightSet> weights,
                                               const MLModelConfiguration&) {
    auto translator = loadTranslator(description, std::move(weights));
    const int beams = int(boundedDimension(description, "num_beams", 1, 64, 4));
    const int64_t positions = translator->dimensions().positions;
    // predict fills exactly one value per position, so both declared arrays must have that length
    // or the buffer would not match the output.
    if (declaredShape(description, true, "input_ids") != Shape{1, positions} ||
        declaredShape(description, false, "output_ids") != Shape{1, positions}) {
        failDescription(description, "input_ids and output_ids must be [1, positions]");
    }
    return std::make_unique<TextTranslatorStage>(description, std::move(translator), beams);
}

std::shared_ptr<const Translator> loadTranslatorFolder(const std::filesystem::path& modelFolder) {
    const StageDescription description = readStageDescription(modelFolder / kTranslatorStageFolder);
    if (description.kind != "TextTranslator") {
        failDescription(description, "kind \"" + description.kind + "\" is not TextTranslator");
    }
    // A description that names no weights file passes a null set on, leaving requireWeights in
    // loadTranslator to deal with it.
    std::shared_ptr<const WeightSet> weights;
    if (!description.weightsFile.empty()) {
        weights = WeightSet::read(description.folder / description.weightsFile);
    }
    return loadTranslator(description, std::move(weights));
}

// Reads the description alone and loads no weights. The bounds and the default of 4 repeat those
// in makeTextTranslatorStage and must stay equal to them, or the two would report different beam
// counts.
int translatorBeams(const std::filesystem::path& modelFolder) {
    const StageDescription description = readStageDescription(modelFolder / kTranslatorStageFolder);
    return int(boundedDimension(description, "num_beams", 1, 64, 4));
}

// Id 0 ends a sequence, and the last id, 95 of 96, serves as both padding and decoder start. Four
// heads of 8 make up the width of 32.
TranslatorDimensions smallTranslatorDimensions() {
    TranslatorDimensions d;
    d.vocabulary = 96;
    d.width = 32;
    d.heads = 4;
    d.encoderLayers = 2;
    d.decoderLayers = 2;
    d.feedForward = 64;
    d.positions = 64;
    d.endToken = 0;
    d.padToken = d.decoderStartToken = 95;
    return d;
}

TranslatorDimensions baseTranslatorDimensions() {
    TranslatorDimensions d;
    d.vocabulary = 58101;
    d.width = 512;
    d.heads = 8;
    d.encoderLayers = 6;
    d.decoderLayers = 6;
    d.feedForward = 2048;
    d.positions = 512;
    d.endToken = 0;
    d.padToken = d.decoderStartToken = 58100;
    return d;
}

// Each tensor gets its own number stream, started from the seed and its name, so its values do not
// depend on which tensors were asked for earlier or in what order.
TensorSource randomTranslatorTensors(uint64_t seed) {
    return [seed](const std::string& name, const std::vector<int64_t>& shape) {
        uint64_t state = seed;
        for (unsigned char c : name) {
            // An FNV-1a step per character, starting from the seed instead of the usual offset.
            state = (state ^ c) * 1099511628211ull;
        }
        int64_t count = 1;
        for (int64_t s : shape) {
            count *= s;
        }
        std::vector<float> values(static_cast<std::size_t>(count));
        // The top 53 bits fill a double's precision exactly. Scaling by 2^-53 gives 0 up to 1, and
        // the rest stretches that to -1 up to 1.
        auto uniform = [&] { return float(double(splitmix(state) >> 11) * 0x1p-53 * 2.0 - 1.0); };
        // Norm gains stay between about 0.9 and 1.1, close to the neutral 1. They need their own
        // case, or they would fall through to the matrix scaling at the end.
        if (endsWith(name, "layer_norm.weight")) {
            for (auto& v : values) v = 1.0f + 0.1f * uniform();
        } else if (endsWith(name, ".bias") || name == "final_logits_bias") {
            for (auto& v : values) v = 0.05f * uniform();
        } else if (name == "shared.weight") {
            // Unit-variance embeddings: the decoder's token matters as much as its position.
            for (auto& v : values) v = 1.7f * uniform();
        } else {
            // Uniform of variance 9/inputs: at 1/inputs a random model repeats one token whatever
            // it reads, which would leave the searches nothing to choose between.
            const float scale = std::sqrt(27.0f / float(shape.back()));
            // A uniform value in -1 to 1 has variance 1/3, so a scale of sqrt(27/inputs) gives
            // 9/inputs. For 32 inputs the scale is about 0.92 and the variance 0.28. The last
            // entry of the shape is the input count.
            for (auto& v : values) v = scale * uniform();
        }
        return values;
    };
}

// Gathers every tensor in memory before touching the disk, so a source that throws leaves the
// output folder as it was.
void writeTranslatorModel(const std::filesystem::path& folder, const TranslatorDimensions& d, int beams,
                          const TensorSource& source) {
    std::vector<TensorData> tensors;
    auto add = [&](const std::string& name, Shape shape) {
        std::vector<float> values = source(name, shape);
        int64_t count = 1;
        for (int64_t s : shape) {
            count *= s;
        }
        // Checked before storing because the shape and the bytes are recorded separately, and a
        // source returning the wrong number of values would make them disagree.
        if (int64_t(values.size()) != count) {
            throw MLModelError("tensor \"" + name + "\" has " + std::to_string(values.size()) + " values, expected " +
                               shapeText(shape));
        }
        std::vector<half_bits> half(values.size());
        floatToHalf(values.data(), half.data(), half.size());
        TensorData tensor{name, MLMultiArrayDataType::float16, std::move(shape), {}};
        const auto* bytes = reinterpret_cast<const std::byte*>(half.data());
        tensor.bytes.assign(bytes, bytes + half.size() * sizeof(half_bits));
        tensors.push_back(std::move(tensor));
    };
    const int64_t w = d.width, f = d.feedForward;
    auto linear = [&](const std::string& name, int64_t outputs, int64_t inputs) {
        add(name + ".weight", {outputs, inputs});
        add(name + ".bias", {outputs});
    };
    auto norm = [&](const std::string& name) {
        add(name + ".weight", {w});
        add(name + ".bias", {w});
    };
    add("shared.weight", {d.vocabulary, w});
    add("final_logits_bias", {d.vocabulary});
    // Asks for the same names that block() looks up when loading. The query, key and value
    // matrices are stored apart here and joined only at load time.
    for (const char* side : {"encoder", "decoder"}) {
        const bool decoder = std::string(side) == "decoder";
        for (int i = 0; i < (decoder ? d.decoderLayers : d.encoderLayers); ++i) {
            const std::string p = std::string(side) + ".layers." + std::to_string(i);
            for (const char* part : {"q", "k", "v", "out"}) {
                linear(p + ".self_attn." + part + "_proj", w, w);
            }
            norm(p + ".self_attn_layer_norm");
            if (decoder) {
                for (const char* part : {"q", "k", "v", "out"}) {
                    linear(p + ".encoder_attn." + part + "_proj", w, w);
                }
                norm(p + ".encoder_attn_layer_norm");
            }
            linear(p + ".fc1", f, w);
            linear(p + ".fc2", w, f);
            norm(p + ".final_layer_norm");
        }
    }
    StageDescription description;
    description.kind = "TextTranslator";
    const int64_t positions = d.positions;
    description.modelDescription.inputDescriptionsByName.emplace("input_ids", arrayFeature("input_ids", {1, positions}));
    // Optional, so a request may leave it out and get the beam count stored in the dimensions
    // below.
    description.modelDescription.inputDescriptionsByName.emplace("num_beams", arrayFeature("num_beams", {1}, true));
    description.modelDescription.outputDescriptionsByName.emplace("output_ids", arrayFeature("output_ids", {1, positions}));
    // These keys are the ones loadTranslator and translatorBeams read back, each holding a single
    // number.
    description.dimensions = {{"vocabulary", {d.vocabulary}},
                              {"width", {d.width}},
                              {"heads", {d.heads}},
                              {"encoder_layers", {d.encoderLayers}},
                              {"decoder_layers", {d.decoderLayers}},
                              {"feed_forward", {d.feedForward}},
                              {"positions", {d.positions}},
                              {"pad_token", {d.padToken}},
                              {"end_token", {d.endToken}},
                              {"decoder_start_token", {d.decoderStartToken}},
                              {"num_beams", {beams}}};
    std::filesystem::create_directories(folder);
    writeStageFolder(folder / kTranslatorStageFolder, std::move(description), tensors);
}

} // namespace platform::ml::runtime
