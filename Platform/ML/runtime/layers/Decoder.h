#pragma once
// The text decoder, one token per step, on half-precision weights that stay 16-bit in memory
// (each step reads them once; matrix-vector products widen them on the fly). Cross-attention keys
// and values depend only on the encoder output: `prepareCross` computes them once per window.
#include "Platform/ML/runtime/kernels/Half.h"
#include "Platform/ML/runtime/layers/Encoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform::ml::runtime {

struct HalfLinearWeights {
    std::size_t outputs = 0, inputs = 0;
    std::vector<half_bits> weight; // [outputs][inputs]
    std::vector<float> bias;       // [outputs]
};

// Half-precision values read where they lie in the weight file's mapping (kept alive by `owner`),
// or a copy when the file holds them in another precision.
struct HalfValues {
    std::vector<half_bits> copy;
    const half_bits* view = nullptr;
    std::size_t viewCount = 0;
    std::shared_ptr<const void> owner;

    const half_bits* data() const { return view ? view : copy.data(); }
    std::size_t size() const { return view ? viewCount : copy.size(); }
};

struct DecoderBlockWeights {
    NormWeights selfNorm;
    HalfLinearWeights selfQkv; // [3D][D], key bias zero
    HalfLinearWeights selfOut;
    NormWeights crossNorm;
    HalfLinearWeights crossQuery;
    LinearWeights crossKeyValue; // [2D][D] single precision (one matrix product per window), key bias zero
    HalfLinearWeights crossOut;
    NormWeights mlpNorm;
    HalfLinearWeights fc1, fc2;
};

struct DecoderWeights {
    int width = 0, heads = 0, vocabulary = 0, contextLength = 0;
    // [vocabulary][D], also the output projection: the largest tensor by far, not copied.
    HalfValues tokens;
    std::vector<float> positions;  // [contextLength][D]
    std::vector<DecoderBlockWeights> blocks;
    NormWeights finalNorm;
    std::vector<std::pair<int, int>> alignmentHeads; // (layer, head)
};

// A key or value cache as the stage contract passes it: element (row, position) at
// row * rowStride + position * positionStride, rows = layers * D.
template <typename Element>
struct CacheView {
    const Element* data = nullptr;
    std::size_t rowStride = 0, positionStride = 1;
};

class Decoder {
public:
    struct Workspace {
        // Cross keys and values of the prepared window, half precision (read once per step):
        // per layer, keys [heads][frames][head width] and values [heads][head width][frames].
        std::vector<std::vector<half_bits>> crossKeys, crossValues;
        std::vector<float> crossScratch;
        std::size_t crossFrames = 0;
        std::vector<float> x, normed, qkv, attended, wide, scores;
        std::vector<uint32_t> active; // attended cache positions of this step
        std::vector<uint8_t> isUpdate;
    };

    template <typename Element>
    struct Step {
        int token = 0;
        int position = 0;
        CacheView<Element> keys, values;
        std::size_t cachePositions = 0;     // S
        const float* paddingMask = nullptr; // [S]: added to scores; -10000 or below: not attended
        const float* updateMask = nullptr;  // [S]: nonzero where this step's own key and value stand
    };

    struct Outputs {
        float* logits = nullptr;          // [vocabulary]
        float* keyUpdates = nullptr;      // [layers * D]
        float* valueUpdates = nullptr;    // [layers * D]
        float* alignment = nullptr;       // [frames] or null
    };

    explicit Decoder(DecoderWeights weights);
    const DecoderWeights& weights() const { return weights_; }
    std::size_t layers() const { return weights_.blocks.size(); }
    std::size_t cacheRows() const { return layers() * std::size_t(weights_.width); }

    // encoder[frames][D] (time-major) → workspace.cross.
    void prepareCross(const float* encoder, std::size_t frames, Workspace& workspace) const;

    template <typename Element>
    void step(const Step<Element>& input, const Outputs& outputs, Workspace& workspace) const;

    // Runs the prompt from position 0 with an empty cache; keys/values [layers * D][tokens]
    // (what the decoder's own steps would leave in the cache).
    void promptCache(const std::vector<int>& tokens, std::vector<float>& keys, std::vector<float>& values,
                     Workspace& workspace) const;

private:
    DecoderWeights weights_;
};

} // namespace platform::ml::runtime
