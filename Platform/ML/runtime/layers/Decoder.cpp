/*
 * Runs a transformer decoder one token at a time. prepareCross turns encoder output into keys and
 * values for each layer and must fill a workspace before step uses it. step embeds the token,
 * takes it through self-attention over the caller's cache, cross-attention and an MLP in each
 * layer, and writes the outputs requested. It only reads the cache: the caller stores the returned
 * key and value rows, as promptCache does while replaying a prompt. Scratch buffers live in the
 * workspace, so concurrent calls need separate ones.
 */
#include "Platform/ML/runtime/layers/Decoder.h"

#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/Accelerate/Vector.h"
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/kernels/Gemv.h"
#include "Platform/ML/runtime/kernels/Vector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform::ml::runtime {
namespace {

// Mask values at or below this are not attended at all (their weight would underflow to zero).
constexpr float kMaskedOut = -9999.5f;

void linear(const HalfLinearWeights& layer, const float* x, float* y) {
    gemvHalf(layer.weight.data(), x, layer.bias.empty() ? nullptr : layer.bias.data(), y, layer.outputs, layer.inputs);
}

// The activation runs on each chunk of rows right after the product that wrote it, inside the same
// task, which saves a second parallel pass. Unlike linear, this passes the bias on without
// checking for an empty one.
void linearGelu(const HalfLinearWeights& layer, const float* x, float* y) {
    // A task gets about 16384 weights' worth of rows, rounded up to a multiple of four and at
    // least four: 1024 inputs give 16 rows, 384 give 44.
    const std::size_t grain = std::max<std::size_t>(4, (16384 / layer.inputs + 3) & ~std::size_t(3));
    parallelFor(layer.outputs, grain, [&](std::size_t begin, std::size_t end, std::size_t) {
        gemvHalfRows(layer.weight.data(), x, layer.bias.data(), y, begin, end, layer.inputs);
        gelu(y + begin, end - begin);
    });
}

inline float toFloat(half_bits value) {
    return halfToFloat(value);
}
inline float toFloat(float value) {
    return value;
}

// Gathers count cache entries lying stride elements apart into consecutive floats. Adjacent
// entries take the bulk conversion or a plain copy; other strides are read one at a time.
template <typename Element>
void loadRow(const Element* source, std::size_t stride, std::size_t count, float* destination) {
    if (stride == 1) {
        if constexpr (std::is_same_v<Element, half_bits>) {
            halfToFloat(source, destination, count);
        } else {
            std::copy(source, source + count, destination);
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        destination[i] = toFloat(source[i * stride]);
    }
}

} // namespace

Decoder::Decoder(DecoderWeights weights) : weights_(std::move(weights)) {
    const auto& w = weights_;
    // The sign tests come before the modulo, so heads is never zero there. Heads must divide width
    // evenly because each head owns width / heads consecutive channels, and the size products are
    // done in size_t to avoid int overflow.
    if (w.width <= 0 || w.heads <= 0 || w.width % w.heads != 0 || w.vocabulary <= 0 || w.contextLength <= 0 ||
        w.tokens.size() != std::size_t(w.vocabulary) * w.width ||
        w.positions.size() != std::size_t(w.contextLength) * w.width) {
        throw std::invalid_argument("decoder: unusable dimensions");
    }
}

void Decoder::prepareCross(const float* encoder, std::size_t frames, Workspace& ws) const {
    const std::size_t d = weights_.width, heads = weights_.heads, headWidth = d / heads;
    ws.crossKeys.resize(layers());
    ws.crossValues.resize(layers());
    ws.crossScratch.resize(frames * 2 * d);
    float* both = ws.crossScratch.data(); // [frames][keys D | values D]
    for (std::size_t l = 0; l < layers(); ++l) {
        const LinearWeights& kv = weights_.blocks[l].crossKeyValue;
        // One product yields keys and values together: each frame's row of 2 * d floats holds d
        // keys followed by d values, still without bias.
        sgemm(false, true, int(frames), int(2 * d), int(d), 1.0f, encoder, int(d), kv.weight.data(), int(d), 0.0f, both,
              int(2 * d));
        std::vector<half_bits>& keys = ws.crossKeys[l];
        std::vector<half_bits>& values = ws.crossValues[l];
        keys.resize(frames * d);
        values.resize(frames * d);
        // Work is split by channel, so each task writes its own key column and value row and no
        // two tasks touch the same element.
        parallelFor(heads * headWidth, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t column = begin; column < end; ++column) {
                const std::size_t head = column / headWidth, i = column % headWidth;
                const float keyBias = kv.bias[column], valueBias = kv.bias[d + column];
                // Keys are stored as [head][frame][channel] and values as [head][channel][frame],
                // so both products in step read memory in order. With d = 4, two heads and 3
                // frames, column 3 is head 1, channel 1: its keys start at 7 and advance by 2, and
                // its values fill 9 to 11.
                half_bits* keyColumn = keys.data() + head * frames * headWidth + i;
                half_bits* valueRow = values.data() + (head * headWidth + i) * frames;
                for (std::size_t t = 0; t < frames; ++t) {
                    // The bias is added in single precision before narrowing, so the stored value
                    // is rounded to half only once.
                    keyColumn[t * headWidth] = floatToHalf(both[t * 2 * d + column] + keyBias);
                    valueRow[t] = floatToHalf(both[t * 2 * d + d + column] + valueBias);
                }
            }
        });
    }
    ws.crossFrames = frames;
}

template <typename Element>
void Decoder::step(const Step<Element>& in, const Outputs& out, Workspace& ws) const {
    const auto& w = weights_;
    const std::size_t d = w.width, heads = w.heads, headWidth = d / heads, frames = ws.crossFrames;
    const std::size_t positions = in.cachePositions;
    // The token, position and workspace checks come before any buffer is resized or output
    // written, so a rejected step leaves them as they were.
    if (in.token < 0 || in.token >= w.vocabulary) {
        throw std::out_of_range("input_ids " + std::to_string(in.token) + " is outside the vocabulary of " +
                                std::to_string(w.vocabulary));
    }
    if (in.position < 0 || in.position >= w.contextLength) {
        throw std::out_of_range("cache_length " + std::to_string(in.position) + " is outside 0.." +
                                std::to_string(w.contextLength - 1));
    }
    if (ws.crossKeys.size() != layers() || frames == 0) {
        throw std::logic_error("decoder step without prepared encoder output");
    }
    const std::size_t threads = computeThreads();
    ws.x.resize(d);
    ws.normed.resize(d);
    ws.qkv.resize(3 * d);
    ws.attended.resize(d);
    // wide has two uses that never overlap in time: one row of positions floats per worker during
    // self-attention, then the hidden layer of the MLP, for which 4 * d floats are reserved.
    ws.wide.resize(std::max<std::size_t>(4 * d, threads * positions));
    // Both attentions share this buffer, so each head's row is long enough for the larger of the
    // cache and the encoder frames.
    ws.scores.resize(heads * std::max(positions, frames));
    ws.active.clear();
    ws.isUpdate.assign(positions, 0);
    for (std::size_t j = 0; j < positions; ++j) {
        // Only positions listed here are read from the cache later; a mask of -10000 drops a
        // position altogether, while milder negative values stay and are added to the score.
        if (in.paddingMask[j] > kMaskedOut) {
            ws.active.push_back(uint32_t(j));
        }
        ws.isUpdate[j] = in.updateMask[j] != 0.0f;
    }
    const std::size_t n = ws.active.size();
    // The indices are ascending and distinct, so the span equals the count exactly when there are
    // no gaps: {2, 3, 4} spans 3 and passes, {2, 4} spans 3 with only two entries and fails. The n
    // > 0 test protects front and back on an empty list.
    const bool contiguous = n > 0 && ws.active.back() - ws.active.front() + 1 == n;
    const float scale = 1.0f / std::sqrt(float(headWidth));

    float* x = ws.x.data();
    halfToFloat(w.tokens.data() + std::size_t(in.token) * d, x, d);
    // accelerate::add takes the source first and the destination second, the reverse of add in
    // Vector.cpp. Here x becomes token plus position embedding.
    accelerate::add(w.positions.data() + std::size_t(in.position) * d, x, d);
    if (out.alignment) {
        // Alignment heads add into this buffer layer by layer, so it has to start at zero.
        std::fill(out.alignment, out.alignment + frames, 0.0f);
    }
    for (std::size_t l = 0; l < layers(); ++l) {
        const DecoderBlockWeights& block = w.blocks[l];
        // Masked self-attention over the cache and this step.
        // One task per head: its query, key and value rows, then its attention (one parallel region).
        layerNorm(x, ws.normed.data(), d, block.selfNorm.gamma.data(), block.selfNorm.beta.data());
        // qkv holds d query values, then d keys, then d values, each grouped by head.
        const float* keyNew = ws.qkv.data() + d;
        const float* valueNew = ws.qkv.data() + 2 * d;
        parallelFor(heads, 1, [&](std::size_t begin, std::size_t end, std::size_t worker) {
            // The row is private to the worker, which relies on worker indices staying below
            // computeThreads().
            float* row = ws.wide.data() + worker * positions;
            for (std::size_t head = begin; head < end; ++head) {
                // Each head computes just its own three row ranges of the combined matrix. With d
                // = 4 and two heads, head 1 writes rows 2-3, 6-7 and 10-11, so tasks never
                // overlap.
                for (std::size_t part = 0; part < 3; ++part) {
                    gemvHalfRows(block.selfQkv.weight.data(), ws.normed.data(), block.selfQkv.bias.data(), ws.qkv.data(),
                                 part * d + head * headWidth, part * d + (head + 1) * headWidth, d);
                }
                // The new rows use the same layer, head and channel order as the cache rows read
                // below, so a caller can copy them across by index.
                if (out.keyUpdates) {
                    std::copy(keyNew + head * headWidth, keyNew + (head + 1) * headWidth,
                              out.keyUpdates + l * d + head * headWidth);
                }
                if (out.valueUpdates) {
                    std::copy(valueNew + head * headWidth, valueNew + (head + 1) * headWidth,
                              out.valueUpdates + l * d + head * headWidth);
                }
                const float* q = ws.qkv.data() + head * headWidth;
                float* s = ws.scores.data() + head * std::max(positions, frames);
                float* o = ws.attended.data() + head * headWidth;
                std::fill(s, s + n, 0.0f);
                // The cache stores one row per channel, so scores for all positions grow channel
                // by channel. This walks each row along its positions instead of jumping between
                // rows for one position's key.
                for (std::size_t i = 0; i < headWidth; ++i) {
                    const std::size_t r = l * d + head * headWidth + i;
                    const Element* keys = in.keys.data + r * in.keys.rowStride;
                    if (contiguous) {
                        loadRow(keys + ws.active[0] * in.keys.positionStride, in.keys.positionStride, n, row);
                        axpy(q[i] * scale, row, s, n);
                    } else {
                        for (std::size_t a = 0; a < n; ++a) {
                            s[a] += q[i] * scale * toFloat(keys[ws.active[a] * in.keys.positionStride]);
                        }
                    }
                }
                // This token's key is not in the cache yet, so its score comes from the freshly
                // computed row and replaces whatever was scored from the cache at the update
                // positions.
                const float own = dot(q, keyNew + head * headWidth, headWidth) * scale;
                for (std::size_t a = 0; a < n; ++a) {
                    if (ws.isUpdate[ws.active[a]]) {
                        s[a] = own;
                    }
                    // The mask is added after that replacement, so it applies to the token's own
                    // score as well.
                    s[a] += in.paddingMask[ws.active[a]];
                }
                accelerate::softmax(s, s, n);
                // Weight on update positions moves to the new value row and is zeroed here, so
                // stale cache values there add nothing. With weights {0.2, 0.5, 0.3} and position
                // 2 updated, ownWeight is 0.3 and s becomes {0.2, 0.5, 0}. An update position that
                // the padding mask excludes never gets here, so the token would not attend to
                // itself.
                float ownWeight = 0.0f;
                for (std::size_t a = 0; a < n; ++a) {
                    if (ws.isUpdate[ws.active[a]]) {
                        ownWeight += s[a];
                        s[a] = 0.0f;
                    }
                }
                for (std::size_t i = 0; i < headWidth; ++i) {
                    const std::size_t r = l * d + head * headWidth + i;
                    const Element* values = in.values.data + r * in.values.rowStride;
                    float sum = ownWeight * valueNew[head * headWidth + i];
                    if (contiguous) {
                        loadRow(values + ws.active[0] * in.values.positionStride, in.values.positionStride, n, row);
                        sum += dot(s, row, n);
                    } else {
                        for (std::size_t a = 0; a < n; ++a) {
                            sum += s[a] * toFloat(values[ws.active[a] * in.values.positionStride]);
                        }
                    }
                    o[i] = sum;
                }
            }
        });
        linear(block.selfOut, ws.attended.data(), ws.normed.data());
        // normed doubles as the output buffer of the projection, since its normalised input is no
        // longer needed; x accumulates the residual sum.
        accelerate::add(ws.normed.data(), x, d);

        // Cross-attention over the prepared encoder keys and values.
        layerNorm(x, ws.normed.data(), d, block.crossNorm.gamma.data(), block.crossNorm.beta.data());
        // One task per head: its query rows, scores over the frames, softmax and mixing, streaming
        // that head's half-precision keys and values.
        const half_bits* crossKeys = ws.crossKeys[l].data();
        const half_bits* crossValues = ws.crossValues[l].data();
        const std::size_t stride = std::max(positions, frames);
        parallelFor(heads, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t head = begin; head < end; ++head) {
                float* q = ws.qkv.data() + head * headWidth;
                float* s = ws.scores.data() + head * stride;
                gemvHalfRows(block.crossQuery.weight.data(), ws.normed.data(), block.crossQuery.bias.data(), ws.qkv.data(),
                             head * headWidth, (head + 1) * headWidth, d);
                // Scaling the query scales every score equally and costs headWidth multiplications
                // instead of one per frame.
                for (std::size_t i = 0; i < headWidth; ++i) {
                    q[i] *= scale;
                }
                // The keys act as a matrix of frames rows by headWidth columns, giving one score
                // per frame; after softmax the values act as headWidth rows by frames columns,
                // giving one output per channel.
                gemvHalfRows(crossKeys + head * frames * headWidth, q, nullptr, s, 0, frames, headWidth);
                accelerate::softmax(s, s, frames);
                gemvHalfRows(crossValues + head * headWidth * frames, s, nullptr, ws.attended.data() + head * headWidth, 0,
                             headWidth, frames);
            }
        });
        // The score rows still hold this layer's cross-attention weights and the next layer
        // overwrites them, so they must be collected now. It happens outside the parallel region
        // because several heads may add to the same buffer.
        if (out.alignment) {
            for (const auto& [layer, head] : w.alignmentHeads) {
                if (std::size_t(layer) == l) {
                    accelerate::add(ws.scores.data() + std::size_t(head) * std::max(positions, frames), out.alignment, frames);
                }
            }
        }
        linear(block.crossOut, ws.attended.data(), ws.normed.data());
        accelerate::add(ws.normed.data(), x, d);

        // MLP.
        layerNorm(x, ws.normed.data(), d, block.mlpNorm.gamma.data(), block.mlpNorm.beta.data());
        linearGelu(block.fc1, ws.normed.data(), ws.wide.data());
        linear(block.fc2, ws.wide.data(), ws.normed.data());
        accelerate::add(ws.normed.data(), x, d);
    }
    // The sums become a mean over the listed heads. With none listed, the alignment stays zero and
    // the division by zero is avoided.
    if (out.alignment && !w.alignmentHeads.empty()) {
        const float mean = 1.0f / float(w.alignmentHeads.size());
        for (std::size_t t = 0; t < frames; ++t) {
            out.alignment[t] *= mean;
        }
    }
    if (out.logits) {
        layerNorm(x, ws.normed.data(), d, w.finalNorm.gamma.data(), w.finalNorm.beta.data());
        // The token embedding matrix also serves as the output projection, so each logit is the
        // dot product of the final state with that token's embedding.
        gemvHalf(w.tokens.data(), ws.normed.data(), nullptr, out.logits, std::size_t(w.vocabulary), d);
    }
}

// The template body is in this source file, so other files can link only against the element types
// instantiated here.
template void Decoder::step<half_bits>(const Step<half_bits>&, const Outputs&, Workspace&) const;
template void Decoder::step<float>(const Step<float>&, const Outputs&, Workspace&) const;

void Decoder::promptCache(const std::vector<int>& tokens, std::vector<float>& keys, std::vector<float>& values,
                          Workspace& ws) const {
    const std::size_t count = tokens.size(), rows = cacheRows();
    keys.assign(rows * count, 0.0f);
    values.assign(rows * count, 0.0f);
    std::vector<float> padding(count), update(count), keyStep(rows), valueStep(rows);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            // For token 1 of 3 the padding is {0, 0, -10000} and the update mask {0, 1, 0}: the
            // step reads cached position 0, uses its own new rows for position 1 and skips
            // position 2, which is not filled yet.
            padding[j] = j <= i ? 0.0f : -10000.0f;
            update[j] = j == i ? 1.0f : 0.0f;
        }
        Step<float> step;
        step.token = tokens[i];
        step.position = int(i);
        // Each cache row holds count adjacent positions, so the row stride is count and the
        // position stride 1, which lets step load rows in bulk.
        step.keys = {keys.data(), count, 1};
        step.values = {values.data(), count, 1};
        step.cachePositions = count;
        step.paddingMask = padding.data();
        step.updateMask = update.data();
        Outputs outputs;
        outputs.keyUpdates = keyStep.data();
        outputs.valueUpdates = valueStep.data();
        this->step(step, outputs, ws);
        // The new rows go into column i before the next token runs, because later steps attend to
        // them; tokens must therefore be replayed in order. A prompt longer than the context
        // length makes step throw at the first position beyond it.
        for (std::size_t r = 0; r < rows; ++r) {
            keys[r * count + i] = keyStep[r];
            values[r * count + i] = valueStep[r];
        }
    }
}

} // namespace platform::ml::runtime
