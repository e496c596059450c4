// "AudioEncoder": melspectrogram_features [1, M, 1, 2F] → encoder_output_embeds [1, D, 1, F].
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/layers/Encoder.h"
#include "Platform/ML/runtime/kernels/Memory.h"
#include "Platform/ML/runtime/stages/StageKinds.h"
#include "Platform/ML/runtime/stages/StageSupport.h"

namespace platform::ml::runtime {
namespace {

// Runs an encoder over one window of mel features and returns its states laid out channel by
// channel. The factory at the bottom checks the description against the declared shapes, gathers
// the weights tensor by tensor and moves them into the stage, whose encoder keeps them. Each
// prediction checks the element count, takes a workspace from the pool, reads the features into it
// as floats, runs the encoder and transposes the result. After construction the description and
// the encoder are only read; what a prediction computes on the way goes into its workspace.
class AudioEncoderStage final : public Stage {
public:
    AudioEncoderStage(const StageDescription& description, EncoderWeights weights)
        : description_(description), encoder_(std::move(weights)) {
        // As the mel stage: the first window finds its buffers ready.
        auto workspace = pool_.acquire();
        // Read back from the encoder, because the constructor's own parameter has already been
        // moved from.
        const EncoderWeights& w = encoder_.weights();
        workspace->mel.resize(std::size_t(w.melCount) * encoder_.inputFrames());
        workspace->timeMajor.resize(std::size_t(w.frames) * w.width);
        workspace->channelMajor.resize(std::size_t(w.frames) * w.width);
        encoder_.prepare(workspace->encoder);
    }

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token stop) const override {
        platform::dispatch::checkCancellation(stop);
        const EncoderWeights& w = encoder_.weights();
        MLMultiArray features = requireArray(input, "melspectrogram_features");
        // Widened to 64 bits before multiplying, to match the type of count(). With 80 mels and
        // 3000 input frames the window must hold 240000 values.
        const int64_t expected = int64_t(w.melCount) * encoder_.inputFrames();
        if (features.count() != expected) {
            throw MLModelError("input feature \"melspectrogram_features\" holds " + std::to_string(features.count()) +
                               " values, expected " + std::to_string(expected));
        }
        auto workspace = pool_.acquire();
        readFloats(features, workspace->mel);
        const std::size_t d = w.width, frames = w.frames;
        // Sized here as well, since the constructor sized just the one workspace it acquired.
        workspace->timeMajor.resize(frames * d);
        encoder_.forward(workspace->mel.data(), workspace->timeMajor.data(), workspace->encoder);
        // [frames][D] → [D][frames] as the contract lays it out.
        workspace->channelMajor.resize(frames * d);
        // The split is by channel, so each range writes its own rows of the output and needs no
        // lock. With D = 4 and 3 frames, the value of frame 2, channel 1 moves from index 2 * 4 +
        // 1 = 9 to index 1 * 3 + 2 = 5.
        parallelFor(d, 8, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t c = begin; c < end; ++c) {
                for (std::size_t t = 0; t < frames; ++t) {
                    workspace->channelMajor[c * frames + t] = workspace->timeMajor[t * d + c];
                }
            }
        });
        MLMultiArray output = makeOutput(description_, "encoder_output_embeds", workspace->channelMajor.data());
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{"encoder_output_embeds", MLFeatureValue(output)}});
    }

private:
    struct Workspace {
        LargeBuffer mel, timeMajor, channelMajor;
        Encoder::Workspace encoder;
    };

    StageDescription description_;
    Encoder encoder_;
    // Mutable because predict is const yet has to take a workspace out of the pool.
    mutable WorkspacePool<Workspace> pool_;
};

} // namespace

std::unique_ptr<Stage> makeAudioEncoderStage(const StageDescription& description, std::shared_ptr<const WeightSet> weightSet,
                                             const MLModelConfiguration&) {
    const int64_t mels = boundedDimension(description, "n_mels", 1, 256);
    const int64_t frames = boundedDimension(description, "n_audio_ctx", 1, 16384);
    const int64_t d = boundedDimension(description, "n_audio_state", 1, 8192);
    // The lower bound of 1 also keeps the remainder test below from dividing by zero.
    const int64_t heads = boundedDimension(description, "n_audio_head", 1, 256);
    // Zero layers is accepted: the loop below then adds no blocks.
    const int64_t layers = boundedDimension(description, "n_audio_layer", 0, 256);
    const auto inputShape = declaredShape(description, true, "melspectrogram_features");
    const auto outputShape = declaredShape(description, false, "encoder_output_embeds");
    // The input carries two mel frames for each output frame: n_audio_ctx = 1500 asks for an input
    // of [1, n_mels, 1, 3000] and an output of [1, n_audio_state, 1, 1500].
    if (inputShape != std::vector<int64_t>{1, mels, 1, 2 * frames} || outputShape != std::vector<int64_t>{1, d, 1, frames}) {
        failDescription(description, "features do not fit: melspectrogram_features [1, n_mels, 1, 2 n_audio_ctx], "
                                     "encoder_output_embeds [1, n_audio_state, 1, n_audio_ctx]");
    }
    // Attention splits the width evenly among the heads, for example 384 / 6 = 64 channels each.
    if (d % heads != 0) {
        failDescription(description, "n_audio_state must be a multiple of n_audio_head");
    }
    const WeightSet& t = requireWeights(description, weightSet);
    EncoderWeights w;
    w.melCount = int(mels);
    w.width = int(d);
    w.heads = int(heads);
    w.frames = int(frames);
    // The kernel spans 3 time steps, so one output channel has 3 x n_mels weights. They form one
    // matrix row, 240 long for 80 mels, which lets the convolution run as a matrix product.
    w.conv1 = {std::size_t(d), std::size_t(3 * mels),
               convolutionKernelForGemm(floatTensor(t, "conv1.weight", {d, mels, 3}), std::size_t(d), std::size_t(mels)),
               floatTensor(t, "conv1.bias", {d})};
    // Its input channels are the n_audio_state outputs of the first convolution, hence 3 x
    // n_audio_state columns.
    w.conv2 = {std::size_t(d), std::size_t(3 * d),
               convolutionKernelForGemm(floatTensor(t, "conv2.weight", {d, d, 3}), std::size_t(d), std::size_t(d)),
               floatTensor(t, "conv2.bias", {d})};
    w.positions = floatTensor(t, "positional_embedding", {frames, d});
    // Block i takes its tensors from names starting with "blocks.i", and the vector keeps them in
    // that order.
    for (int64_t i = 0; i < layers; ++i) {
        const std::string p = "blocks." + std::to_string(i);
        EncoderBlockWeights block;
        block.attentionNorm = normWeights(t, p + ".attn_ln", d);
        block.qkv = stackedFloat(t, p + ".attn", d, true);
        block.out = floatLinear(t, p + ".attn.out", d, d);
        block.mlpNorm = normWeights(t, p + ".mlp_ln", d);
        // The feed-forward width is fixed at four times the model width rather than read from the
        // description: 384 widens to 1536 here and fc2 brings it back.
        block.fc1 = floatLinear(t, p + ".mlp.0", 4 * d, d);
        block.fc2 = floatLinear(t, p + ".mlp.2", d, 4 * d);
        w.blocks.push_back(std::move(block));
    }
    w.finalNorm = normWeights(t, "ln_post", d);
    return std::make_unique<AudioEncoderStage>(description, std::move(w));
}

} // namespace platform::ml::runtime
