// "TextDecoder": one decoding step over the key-value cache the caller keeps.
// Inputs: input_ids [1], cache_length [1], key_cache / value_cache [1, E, 1, S] (E = layers x D),
// kv_cache_update_mask [1, S], encoder_output_embeds [1, D, 1, F], decoder_key_padding_mask [1, S].
// Outputs: logits [1, 1, V], key_cache_updates / value_cache_updates [1, E, 1, 1] and, when the
// description declares it, alignment_heads_weights [1, F].
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/layers/Decoder.h"
#include "Platform/ML/runtime/stages/StageKinds.h"
#include "Platform/ML/runtime/stages/StageSupport.h"

#include <cstring>
#include <optional>

namespace platform::ml::runtime {
namespace {

// Which encoder output a workspace's cross keys and values were computed from: the same storage
// (still alive) at the same address with the same sampled contents.
struct CrossKey {
    // A default key matches no array, because its empty weak_ptr counts as expired.
    const void* data = nullptr;
    // Held weakly, so a workspace waiting in the pool does not keep the caller's encoder output in
    // memory.
    std::weak_ptr<void> storage;
    uint64_t fingerprint = 0;

    // Hashes whole elements at even steps, so fewer than 8192 of them are read however large the
    // array is: 576000 elements give a step of 140 and 4115 samples, while below 8192 the step is
    // 1 and each element counts.
    static uint64_t fingerprintOf(const MLMultiArray& array) {
        const std::size_t size = elementSize(array.dataType());
        const auto* bytes = static_cast<const unsigned char*>(array.dataPointer());
        const int64_t count = array.count(); // contiguous arrays only
        const int64_t step = std::max<int64_t>(1, count / 4096);
        uint64_t hash = 1469598103934665603ull;
        for (int64_t i = 0; i < count; i += step) {
            for (std::size_t b = 0; b < size; ++b) {
                hash = (hash ^ bytes[std::size_t(i) * size + b]) * 1099511628211ull;
            }
        }
        return hash;
    }

    bool matches(const MLMultiArray& array, uint64_t print) const {
        // Two owner_before calls that both say no mean the same control block, tested without
        // locking the weak pointer. The address alone would not do: once the old array is freed, a
        // new one may sit at the same place, and expired() rules that out. The fingerprint is
        // there for arrays refilled in place.
        const auto& owner = array.storage();
        return data == array.dataPointer() && !storage.expired() && !storage.owner_before(owner) &&
               !owner.owner_before(storage) && fingerprint == print;
    }
};

// What a step writes lives in a workspace leased for that call, so overlapping predict calls do
// not share buffers. A step validates its features, brings the cross keys and values up to date,
// runs the decoder in the cache's element type and wraps the results. New cache entries are handed
// back as outputs; the caller's cache is taken through const pointers and not updated here.
class TextDecoderStage final : public Stage {
public:
    TextDecoderStage(const StageDescription& description, DecoderWeights weights, std::size_t positions, std::size_t frames,
                     bool alignmentOutput)
        : description_(description), decoder_(std::move(weights)), positions_(positions), frames_(frames),
          alignmentOutput_(alignmentOutput) {}

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token stop) const override {
        platform::dispatch::checkCancellation(stop);
        const int64_t token = scalarInput(input, "input_ids");
        const int64_t position = scalarInput(input, "cache_length");
        MLMultiArray keys = requireArray(input, "key_cache");
        MLMultiArray values = requireArray(input, "value_cache");
        MLMultiArray encoder = requireArray(input, "encoder_output_embeds");
        const std::size_t d = std::size_t(decoder_.weights().width), rows = decoder_.cacheRows();
        checkCache(keys, "key_cache");
        checkCache(values, "value_cache");
        if (encoder.count() != int64_t(d * frames_)) {
            throw MLModelError("input feature \"encoder_output_embeds\" must hold [1, " + std::to_string(d) + ", 1, " +
                               std::to_string(frames_) + "] values");
        }
        if (keys.dataType() != values.dataType()) {
            throw MLModelError("key_cache and value_cache must have one element type");
        }

        // A strided encoder output is not recognised again: its cross keys and values are made anew.
        const bool recognisable = encoder.isContiguous();
        const uint64_t print = recognisable ? CrossKey::fingerprintOf(encoder) : 0;
        auto workspace = pool_.acquire(
            [&](const Workspace& w) { return recognisable && w.crossKey.matches(encoder, print); });
        Workspace& ws = *workspace;
        // The pool falls back to another free workspace or a new one when none is preferred, so
        // the lease has to be tested again. On a match the whole block is skipped, which makes
        // later steps over the same encoder output cheaper.
        if (!recognisable || !ws.crossKey.matches(encoder, print)) {
            readFloats(encoder, ws.encoder);
            ws.timeMajor.resize(frames_ * d);
            // Turns [D][F] into [F][D], one row per frame, for prepareCross. With d = 4 and 3
            // frames, channel 2 at frame 1 moves from index 2 x 3 + 1 = 7 to 1 x 4 + 2 = 6. Each
            // range writes only its own frames, so workers do not touch the same element.
            parallelFor(frames_, 64, [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t t = begin; t < end; ++t) {
                    for (std::size_t c = 0; c < d; ++c) {
                        ws.timeMajor[t * d + c] = ws.encoder[c * frames_ + t];
                    }
                }
            });
            // The key is cleared before the cross data is overwritten and set again only after
            // success. If prepareCross throws, the lease still returns this workspace to the pool,
            // and a stale key would then vouch for half-written cross keys and values.
            ws.crossKey = {};
            decoder_.prepareCross(ws.timeMajor.data(), frames_, ws.decoder);
            if (recognisable) {
                ws.crossKey = {encoder.dataPointer(), encoder.storage(), print};
            }
        }

        // The masks are copied to dense floats, so their element type and strides do not matter.
        // The decoder gets bare pointers, which is why both lengths must equal the cache
        // positions.
        readFloats(requireArray(input, "kv_cache_update_mask"), ws.updateMask);
        readFloats(requireArray(input, "decoder_key_padding_mask"), ws.paddingMask);
        if (ws.updateMask.size() != positions_ || ws.paddingMask.size() != positions_) {
            throw MLModelError("the cache masks must hold " + std::to_string(positions_) + " positions");
        }
        ws.logits.resize(std::size_t(decoder_.weights().vocabulary));
        ws.keyUpdates.resize(rows);
        ws.valueUpdates.resize(rows);
        ws.alignment.resize(frames_);
        Decoder::Outputs outputs{ws.logits.data(), ws.keyUpdates.data(), ws.valueUpdates.data(),
                                 alignmentOutput_ ? ws.alignment.data() : nullptr};
        if (keys.dataType() == MLMultiArrayDataType::float16) {
            runStep<half_bits>(token, position, keys, values, outputs, ws);
        } else if (keys.dataType() == MLMultiArrayDataType::float32) {
            runStep<float>(token, position, keys, values, outputs, ws);
        } else {
            throw MLModelError("key_cache and value_cache must hold float16 or float32 elements");
        }

        std::map<std::string, MLFeatureValue> result;
        result.emplace("logits", MLFeatureValue(reuse(ws.logitsArray, "logits", ws.logits.data())));
        result.emplace("key_cache_updates", MLFeatureValue(reuse(ws.keyArray, "key_cache_updates", ws.keyUpdates.data())));
        result.emplace("value_cache_updates",
                       MLFeatureValue(reuse(ws.valueArray, "value_cache_updates", ws.valueUpdates.data())));
        if (alignmentOutput_) {
            result.emplace("alignment_heads_weights",
                           MLFeatureValue(reuse(ws.alignmentArray, "alignment_heads_weights", ws.alignment.data())));
        }
        return std::make_shared<MLDictionaryFeatureProvider>(std::move(result));
    }

private:
    struct Workspace {
        Decoder::Workspace decoder;
        CrossKey crossKey;
        std::vector<float> encoder, timeMajor, updateMask, paddingMask, logits, keyUpdates, valueUpdates, alignment;
        std::optional<MLMultiArray> logitsArray, keyArray, valueArray, alignmentArray;
    };

    // The exact shape matters because runStep reads only the strides of axes 1 and 3; axes 0 and 2
    // have size 1, so their strides never enter an address.
    void checkCache(const MLMultiArray& cache, const char* name) const {
        const auto& shape = cache.shape();
        if (shape.size() != 4 || shape[0] != 1 || shape[2] != 1 || shape[1] != int64_t(decoder_.cacheRows()) ||
            shape[3] != int64_t(positions_)) {
            throw MLModelError(std::string("input feature \"") + name + "\" must have the shape [1, " +
                               std::to_string(decoder_.cacheRows()) + ", 1, " + std::to_string(positions_) + "]");
        }
    }

    template <typename Element>
    void runStep(int64_t token, int64_t position, const MLMultiArray& keys, const MLMultiArray& values,
                 const Decoder::Outputs& outputs, Workspace& ws) const {
        Decoder::Step<Element> step;
        // Clamping before the narrowing keeps bad values bad: 4294967297 would wrap to 1 and look
        // valid, but becomes INT32_MAX here. Both ends, -1 and INT32_MAX, lie outside the
        // vocabulary and context sizes the factory allows.
        step.token = int(std::clamp<int64_t>(token, -1, INT32_MAX));
        step.position = int(std::clamp<int64_t>(position, -1, INT32_MAX));
        step.keys = {static_cast<const Element*>(keys.dataPointer()), std::size_t(keys.strides()[1]),
                     std::size_t(keys.strides()[3])};
        step.values = {static_cast<const Element*>(values.dataPointer()), std::size_t(values.strides()[1]),
                       std::size_t(values.strides()[3])};
        step.cachePositions = positions_;
        step.paddingMask = ws.paddingMask.data();
        step.updateMask = ws.updateMask.data();
        try {
            decoder_.step(step, outputs, ws.decoder);
        } catch (const std::out_of_range& error) {
            throw MLModelError(error.what());
        }
    }

    // The output array of the previous step when the caller has let go of it, else a new one.
    MLMultiArray reuse(std::optional<MLMultiArray>& slot, const std::string& name, const float* values) const {
        // A use count of 1 means only this slot still holds the storage, so it may be overwritten.
        // If the caller kept the previous logits, the count is higher; the slot then moves to a
        // new array and the caller's values stay as they were.
        if (slot && slot->storage().use_count() == 1) {
            const std::size_t count = std::size_t(slot->count());
            if (slot->dataType() == MLMultiArrayDataType::float16) {
                floatToHalf(values, static_cast<half_bits*>(slot->dataPointer()), count);
            } else {
                std::memcpy(slot->dataPointer(), values, count * sizeof(float));
            }
            return *slot;
        }
        slot = makeOutput(description_, name, values);
        return *slot;
    }

    // Kept by value, since makeOutput reads shapes and types from it long after the factory's
    // argument may be gone.
    StageDescription description_;
    Decoder decoder_;
    std::size_t positions_, frames_;
    bool alignmentOutput_;
    // Mutable because predict is const yet leases and returns workspaces; the pool does its own
    // locking.
    mutable WorkspacePool<Workspace> pool_;
};

} // namespace

std::unique_ptr<Stage> makeTextDecoderStage(const StageDescription& description, std::shared_ptr<const WeightSet> weightSet,
                                            const MLModelConfiguration&) {
    // The upper bounds also keep the later narrowing to int and products such as layers x d (at
    // most 256 x 8192 = 2097152) free of overflow, and the lower bound of 1 keeps the modulo by
    // heads defined.
    const int64_t vocabulary = boundedDimension(description, "n_vocab", 1, int64_t(1) << 20);
    const int64_t context = boundedDimension(description, "n_text_ctx", 1, 65536);
    const int64_t d = boundedDimension(description, "n_text_state", 1, 8192);
    const int64_t heads = boundedDimension(description, "n_text_head", 1, 256);
    const int64_t layers = boundedDimension(description, "n_text_layer", 1, 256);
    const int64_t frames = boundedDimension(description, "n_audio_ctx", 1, 16384);
    if (d % heads != 0) {
        failDescription(description, "n_text_state must be a multiple of n_text_head, with at least one layer");
    }
    const auto cacheShape = declaredShape(description, true, "key_cache");
    if (cacheShape.size() != 4 || cacheShape[0] != 1 || cacheShape[1] != layers * d || cacheShape[2] != 1 ||
        declaredShape(description, true, "value_cache") != cacheShape) {
        failDescription(description, "key_cache and value_cache must be [1, n_text_layer x n_text_state, 1, S]");
    }
    // S comes from the declared cache shape, not from a dimension of its own. It may be smaller
    // than the context but not larger, since there are only n_text_ctx positional embedding rows.
    const int64_t positions = cacheShape[3];
    if (positions > context) {
        failDescription(description, "key_cache holds " + std::to_string(positions) + " positions, more than n_text_ctx " +
                                         std::to_string(context));
    }
    if (declaredShape(description, true, "encoder_output_embeds") != std::vector<int64_t>{1, d, 1, frames} ||
        declaredShape(description, false, "logits") != std::vector<int64_t>{1, 1, vocabulary} ||
        declaredShape(description, true, "kv_cache_update_mask") != std::vector<int64_t>{1, positions} ||
        declaredShape(description, true, "decoder_key_padding_mask") != std::vector<int64_t>{1, positions}) {
        failDescription(description, "features do not fit the decoder's dimensions");
    }
    const bool alignmentOutput =
        description.modelDescription.outputDescriptionsByName.count("alignment_heads_weights") > 0;
    if (alignmentOutput && declaredShape(description, false, "alignment_heads_weights") != std::vector<int64_t>{1, frames}) {
        failDescription(description, "alignment_heads_weights must be [1, n_audio_ctx]");
    }

    const WeightSet& t = requireWeights(description, weightSet);
    DecoderWeights w;
    w.width = int(d);
    w.heads = int(heads);
    w.vocabulary = int(vocabulary);
    w.contextLength = int(context);
    // A float16 table is used where it lies in the weight set, and owner shares the set so that
    // the pointer stays valid as long as the decoder's weights do. viewCount is in elements: 1000
    // tokens of width 64 give 64000. Other types need a narrowed copy of their own.
    if (const TensorView& tokens = t.tensor("token_embedding.weight", {vocabulary, d}); tokens.dataType == MLMultiArrayDataType::float16) {
        w.tokens.view = reinterpret_cast<const half_bits*>(tokens.data);
        w.tokens.viewCount = std::size_t(tokens.count());
        w.tokens.owner = weightSet;
    } else {
        w.tokens.copy = halfTensor(t, "token_embedding.weight", {vocabulary, d});
    }
    w.positions = floatTensor(t, "positional_embedding", {context, d});
    for (int64_t i = 0; i < layers; ++i) {
        const std::string p = "blocks." + std::to_string(i);
        DecoderBlockWeights block;
        block.selfNorm = normWeights(t, p + ".attn_ln", d);
        block.selfQkv = stackedHalf(t, p + ".attn", d);
        block.selfOut = halfLinear(t, p + ".attn.out", d, d);
        block.crossNorm = normWeights(t, p + ".cross_attn_ln", d);
        // The query is separate from key and value because it comes from the decoder's own state,
        // new at each step, while the stacked key and value layer belongs to the encoder output,
        // which prepareCross handles once.
        block.crossQuery = halfLinear(t, p + ".cross_attn.query", d, d);
        block.crossKeyValue = stackedFloat(t, p + ".cross_attn", d, false);
        block.crossOut = halfLinear(t, p + ".cross_attn.out", d, d);
        block.mlpNorm = normWeights(t, p + ".mlp_ln", d);
        block.fc1 = halfLinear(t, p + ".mlp.0", 4 * d, d);
        block.fc2 = halfLinear(t, p + ".mlp.2", d, 4 * d);
        w.blocks.push_back(std::move(block));
    }
    w.finalNorm = normWeights(t, "ln", d);
    if (description.dimensions.count("alignment_heads")) {
        const auto& list = description.dimensionList("alignment_heads");
        if (list.size() % 2 != 0) {
            failDescription(description, "alignment_heads must list layer and head pairs");
        }
        // The list is flat: {2, 0, 3, 5} becomes the pairs (2, 0) and (3, 5). The even length
        // checked above keeps list[i + 1] in range.
        for (std::size_t i = 0; i < list.size(); i += 2) {
            if (list[i] < 0 || list[i] >= layers || list[i + 1] < 0 || list[i + 1] >= heads) {
                failDescription(description, "alignment_heads names a layer or head the decoder does not have");
            }
            w.alignmentHeads.emplace_back(int(list[i]), int(list[i + 1]));
        }
    }
    return std::make_unique<TextDecoderStage>(description, std::move(w), std::size_t(positions), std::size_t(frames),
                                              alignmentOutput);
}

} // namespace platform::ml::runtime
