#pragma once
// The audio encoder on single-precision weights: two 1-D convolutions (kernel 3, the second with
// stride 2) with GELU, positional embedding, pre-norm transformer blocks, final layer norm.
// Activations are time-major ([frame][channel]) inside.
#include "Platform/ML/runtime/kernels/Memory.h"

#include <cstddef>
#include <vector>

namespace platform::ml::runtime {

struct NormWeights {
    std::vector<float> gamma, beta;
};

// y = x W^T + b with W [outputs][inputs].
struct LinearWeights {
    std::size_t outputs = 0, inputs = 0;
    std::vector<float> weight, bias;
};

struct EncoderBlockWeights {
    NormWeights attentionNorm;
    LinearWeights qkv; // query, key and value stacked: [3D][D]; the key has no bias (zeros)
    LinearWeights out;
    NormWeights mlpNorm;
    LinearWeights fc1, fc2;
};

struct EncoderWeights {
    int melCount = 0, width = 0, heads = 0, frames = 0; // frames: positions after the stride-2 convolution
    LinearWeights conv1, conv2; // [D][3 * inputs], column k * inputs + c holds kernel tap k of channel c
    std::vector<float> positions; // [frames][D]
    std::vector<EncoderBlockWeights> blocks;
    NormWeights finalNorm;
};

// Reorders a [out][in][3] convolution kernel to the [out][3 * in] layout above.
std::vector<float> convolutionKernelForGemm(const std::vector<float>& kernel, std::size_t outputs, std::size_t inputs);

// Whisper's sinusoidal position table [positions][width].
std::vector<float> sinusoidalPositions(int positions, int width);

class Encoder {
public:
    struct Workspace {
        LargeBuffer block;
        BlockSlice columns, hidden, normed, qkv, scores, attended, wide;
    };

    explicit Encoder(EncoderWeights weights);
    const EncoderWeights& weights() const { return weights_; }
    int inputFrames() const { return weights_.frames * 2; }

    // Sizes the workspace's buffers for a run (forward does it too); done ahead, their memory is
    // mapped and touched before the first window instead of inside it.
    void prepare(Workspace& workspace) const;
    // mel[melCount][2 * frames] → output[frames][D].
    void forward(const float* mel, float* output, Workspace& workspace) const;

private:
    EncoderWeights weights_;
};

} // namespace platform::ml::runtime
