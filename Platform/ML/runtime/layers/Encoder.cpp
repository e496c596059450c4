/*
 * Turns one window of mel features into encoder states, with both convolutions done as matrix
 * products over gathered input columns. After them come the position table, the attention and
 * feed-forward blocks, which add their results onto one running hidden state, and a final norm
 * into the caller's buffer. The forward pass first carves its scratch areas from the workspace
 * block, and later stages overwrite areas that earlier ones have finished with, so the order of
 * stages matters. Weights are only read after construction and the changing state lives in the
 * workspace, so runs that overlap need a workspace each.
 */
#include "Platform/ML/runtime/layers/Encoder.h"

#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/Accelerate/Vector.h"
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/kernels/Memory.h"
#include "Platform/ML/runtime/kernels/Vector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace platform::ml::runtime {

std::vector<float> convolutionKernelForGemm(const std::vector<float>& kernel, std::size_t outputs, std::size_t inputs) {
    if (kernel.size() != outputs * inputs * 3) {
        throw std::invalid_argument("convolution kernel has the wrong size");
    }
    std::vector<float> reordered(kernel.size());
    for (std::size_t o = 0; o < outputs; ++o) {
        for (std::size_t c = 0; c < inputs; ++c) {
            for (std::size_t k = 0; k < 3; ++k) {
                // With 80 inputs, output 0, channel 5, tap 2 moves from index 5 * 3 + 2 = 17 to 2
                // * 80 + 5 = 165. Keeping the channels of one tap together matches the gathered
                // rows in forward, which hold whole frames side by side.
                reordered[o * 3 * inputs + k * inputs + c] = kernel[(o * inputs + c) * 3 + k];
            }
        }
    }
    return reordered;
}

std::vector<float> sinusoidalPositions(int positions, int width) {
    const int half = width / 2;
    std::vector<float> table(std::size_t(positions) * width);
    // Frequencies fall geometrically from 1 to exactly 1/10000 at i = half - 1, hence the divisor.
    // The width must be at least 4, since half = 1 would divide by zero.
    const double increment = std::log(10000.0) / (half - 1);
    for (int p = 0; p < positions; ++p) {
        for (int i = 0; i < half; ++i) {
            double angle = p * std::exp(-increment * i);
            table[std::size_t(p) * width + i] = float(std::sin(angle));
            table[std::size_t(p) * width + half + i] = float(std::cos(angle));
        }
    }
    return table;
}

Encoder::Encoder(EncoderWeights weights) : weights_(std::move(weights)) {
    // Reads the member, because the parameter has been moved from by now. Heads must divide the
    // width, as attention cuts each row into slices of width / heads.
    const auto& w = weights_;
    if (w.width <= 0 || w.heads <= 0 || w.width % w.heads != 0 || w.frames <= 0 || w.melCount <= 0) {
        throw std::invalid_argument("encoder: unusable dimensions");
    }
}

namespace {

// Query rows per attention task. It also sizes each worker's score area in prepare, so both places
// must use the same value.
constexpr std::size_t kQueryRows = 64;

// rows[r] = x[r] W^T + b (+ rows[r] when accumulate), all rows at once through the BLAS.
void linear(const LinearWeights& layer, const float* x, std::size_t rows, float* y, bool accumulate) {
    const std::size_t n = layer.outputs;
    if (accumulate) {
        parallelFor(rows, 64, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t r = begin; r < end; ++r) {
                accelerate::add(layer.bias.data(), y + r * n, n);
            }
        });
    }
    // With a beta of 0 the product overwrites y, so the bias has to be added afterwards. With a
    // beta of 1 it adds onto y, so the bias can already be there.
    sgemm(false, true, int(rows), int(n), int(layer.inputs), 1.0f, x, int(layer.inputs), layer.weight.data(),
          int(layer.inputs), accumulate ? 1.0f : 0.0f, y, int(n));
    if (!accumulate) {
        parallelFor(rows, 64, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t r = begin; r < end; ++r) {
                accelerate::add(layer.bias.data(), y + r * n, n);
            }
        });
    }
}

void normRows(const NormWeights& norm, const float* x, float* y, std::size_t rows, std::size_t width) {
    parallelFor(rows, 32, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t r = begin; r < end; ++r) {
            layerNorm(x + r * width, y + r * width, width, norm.gamma.data(), norm.beta.data());
        }
    });
}

void biasGeluRows(float* x, const float* bias, std::size_t rows, std::size_t width) {
    parallelFor(rows, 16, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t r = begin; r < end; ++r) {
            biasGelu(x + r * width, bias, width);
        }
    });
}

} // namespace

void Encoder::prepare(Workspace& ws) const {
    const auto& w = weights_;
    const std::size_t d = w.width, frames = w.frames, inFrames = frames * 2, mels = w.melCount;
    // Two areas serve twice and take the larger need: columns feeds both convolutions, and wide
    // holds the first convolution's output and later the fc1 output, which must therefore not
    // exceed 4 * D. With 1500 frames, 80 mels and D = 384, columns needs max(720000, 1728000)
    // floats. Scores has one area per worker.
    carve(ws.block, {{&ws.columns, std::max(inFrames * 3 * mels, frames * 3 * d)},
                     {&ws.wide, std::max(inFrames * d, frames * 4 * d)},
                     {&ws.hidden, frames * d},
                     {&ws.normed, frames * d},
                     {&ws.qkv, frames * 3 * d},
                     {&ws.scores, computeThreads() * kQueryRows * frames},
                     {&ws.attended, frames * d}});
}

void Encoder::forward(const float* mel, float* output, Workspace& ws) const {
    const auto& w = weights_;
    const std::size_t d = w.width, frames = w.frames, inFrames = frames * 2, mels = w.melCount;
    const std::size_t heads = w.heads, headWidth = d / heads;
    prepare(ws);

    // First convolution (stride 1, padding 1): columns[t][k * mels + c] = mel[c][t + k - 1].
    parallelFor(inFrames, 64, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            float* row = ws.columns.data() + t * 3 * mels;
            for (std::size_t k = 0; k < 3; ++k) {
                long source = long(t) + long(k) - 1;
                for (std::size_t c = 0; c < mels; ++c) {
                    // Frames outside the window read as zero, such as source -1 for tap 0 at t =
                    // 0. The input is stored by channel, so this gathering also turns it
                    // time-major.
                    row[k * mels + c] = (source < 0 || source >= long(inFrames)) ? 0.0f : mel[c * inFrames + source];
                }
            }
        }
    });
    float* conv1 = ws.wide.data(); // [inFrames][D]
    sgemm(false, true, int(inFrames), int(d), int(3 * mels), 1.0f, ws.columns.data(), int(3 * mels),
          w.conv1.weight.data(), int(3 * mels), 0.0f, conv1, int(d));
    biasGeluRows(conv1, w.conv1.bias.data(), inFrames, d);

    // Second convolution (stride 2, padding 1): columns[t] = conv1[2t - 1] | conv1[2t] | conv1[2t + 1].
    parallelFor(frames, 64, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            float* row = ws.columns.data() + t * 3 * d;
            for (std::size_t k = 0; k < 3; ++k) {
                // Frame 0 reads sources -1, 0 and 1, so its first tap is padding. The last of 1500
                // frames reads 2997 to 2999, which still lies inside the 3000 input frames.
                long source = 2 * long(t) + long(k) - 1;
                if (source < 0 || source >= long(inFrames)) {
                    std::fill(row + k * d, row + (k + 1) * d, 0.0f);
                } else {
                    std::copy(conv1 + source * d, conv1 + (source + 1) * d, row + k * d);
                }
            }
        }
    });
    float* h = ws.hidden.data();
    sgemm(false, true, int(frames), int(d), int(3 * d), 1.0f, ws.columns.data(), int(3 * d), w.conv2.weight.data(),
          int(3 * d), 0.0f, h, int(d));
    parallelFor(frames, 16, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            biasGelu(h + t * d, w.conv2.bias.data(), d);
            // Positions go in after the activation, so GELU never sees them.
            accelerate::add(w.positions.data() + t * d, h + t * d, d);
        }
    });

    const float scale = 1.0f / std::sqrt(float(headWidth));
    for (const auto& block : w.blocks) {
        normRows(block.attentionNorm, h, ws.normed.data(), frames, d);
        linear(block.qkv, ws.normed.data(), frames, ws.qkv.data(), false);
        // One task per head and block of query rows: scores, softmax and mixing stay in the
        // worker's cache.
        const std::size_t blocks = (frames + kQueryRows - 1) / kQueryRows;
        // Task 50 with 1500 frames (24 blocks per head) is head 2, block 2, so its queries start
        // at row 128. Each task writes its own rows and head columns of attended, so no locking is
        // needed.
        parallelFor(heads * blocks, 1, [&](std::size_t begin, std::size_t end, std::size_t worker) {
            float* scores = ws.scores.data() + worker * kQueryRows * frames;
            for (std::size_t task = begin; task < end; ++task) {
                const std::size_t head = task / blocks, r0 = (task % blocks) * kQueryRows;
                const std::size_t rows = std::min(kQueryRows, frames - r0);
                // A qkv row is query, key and value of D floats each, hence the stride of 3 * D.
                // Only the query pointer moves to r0, as every query row attends to all frames.
                const float* q = ws.qkv.data() + r0 * 3 * d + head * headWidth;
                const float* k = ws.qkv.data() + d + head * headWidth;
                const float* v = ws.qkv.data() + 2 * d + head * headWidth;
                sgemmSerial(false, true, int(rows), int(frames), int(headWidth), scale, q, int(3 * d), k, int(3 * d),
                            0.0f, scores, int(frames));
                for (std::size_t r = 0; r < rows; ++r) {
                    accelerate::softmax(scores + r * frames, scores + r * frames, frames);
                }
                sgemmSerial(false, false, int(rows), int(headWidth), int(frames), 1.0f, scores, int(frames), v, int(3 * d),
                            0.0f, ws.attended.data() + r0 * d + head * headWidth, int(d));
            }
        });
        // Accumulating into h is the residual connection: the norm wrote to a separate buffer, so
        // h still holds the block's input.
        linear(block.out, ws.attended.data(), frames, h, true);
        normRows(block.mlpNorm, h, ws.normed.data(), frames, d);
        // Bias and activation follow in a single pass over the rows, so this product does not go
        // through linear.
        sgemm(false, true, int(frames), int(block.fc1.outputs), int(d), 1.0f, ws.normed.data(), int(d),
              block.fc1.weight.data(), int(d), 0.0f, ws.wide.data(), int(block.fc1.outputs));
        biasGeluRows(ws.wide.data(), block.fc1.bias.data(), frames, block.fc1.outputs);
        linear(block.fc2, ws.wide.data(), frames, h, true);
    }
    normRows(w.finalNorm, h, output, frames, d);
}

} // namespace platform::ml::runtime
