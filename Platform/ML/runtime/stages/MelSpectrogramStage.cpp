// "MelSpectrogram": audio [N] float32 → melspectrogram_features [1, M, 1, N / hop].
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"
#include "Platform/ML/runtime/layers/MelFrontEnd.h"
#include "Platform/ML/runtime/kernels/Memory.h"
#include "Platform/ML/runtime/stages/StageKinds.h"
#include "Platform/ML/runtime/stages/StageSupport.h"

namespace platform::ml::runtime {
namespace {

// Turns an audio window of fixed length into mel features. The factory reads the settings from the
// description, checks the declared shapes against them and builds the stage, which sets up its
// front end once. Each prediction checks the sample count, takes a workspace from the pool, gives
// the front end a plain float pointer and wraps the computed features as the output. The front end
// is shared by all predictions, while intermediate results go into the workspace.
class MelSpectrogramStage final : public Stage {
public:
    MelSpectrogramStage(const StageDescription& description, int mels, int samples, int fft, int hop, int rate)
        : description_(description), frontEnd_(mels, samples, fft, hop, rate) {
        // The first window finds its buffers ready: sizing them there cost it several times the
        // computation (fresh memory), so a stage loaded ahead of use takes that at load.
        auto workspace = pool_.acquire();
        workspace->features.resize(std::size_t(frontEnd_.melCount()) * frontEnd_.frameCount());
        frontEnd_.prepare(workspace->frontEnd);
    }

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token stop) const override {
        platform::dispatch::checkCancellation(stop);
        MLMultiArray audio = requireArray(input, "audio");
        // The length must match exactly; a shorter or longer window is refused here, not padded or
        // cut.
        if (audio.count() != frontEnd_.sampleCount()) {
            throw MLModelError("input feature \"audio\" holds " + std::to_string(audio.count()) + " samples, expected " +
                               std::to_string(frontEnd_.sampleCount()));
        }
        auto workspace = pool_.acquire();
        const float* samples = nullptr;
        // Contiguous float32 audio is read in place without a copy. Other types and layouts are
        // converted into the workspace first. Either way the pointer stays valid through compute,
        // because both the array and the workspace outlive that call.
        if (audio.dataType() == MLMultiArrayDataType::float32 && audio.isContiguous()) {
            samples = static_cast<const float*>(audio.dataPointer());
        } else {
            readFloats(audio, workspace->audio);
            samples = workspace->audio.data();
        }
        workspace->features.resize(std::size_t(frontEnd_.melCount()) * frontEnd_.frameCount());
        frontEnd_.compute(samples, workspace->features.data(), workspace->frontEnd);
        MLMultiArray features = makeOutput(description_, "melspectrogram_features", workspace->features.data());
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{"melspectrogram_features", MLFeatureValue(features)}});
    }

private:
    struct Workspace {
        // Used just when the input needs converting, so the constructor leaves it unsized.
        std::vector<float> audio;
        LargeBuffer features;
        MelFrontEnd::Workspace frontEnd;
    };

    StageDescription description_;
    MelFrontEnd frontEnd_;
    mutable WorkspacePool<Workspace> pool_;
};

} // namespace

// The weights parameter is unnamed because this stage uses none; its settings come from the
// description alone.
std::unique_ptr<Stage> makeMelSpectrogramStage(const StageDescription& description, std::shared_ptr<const WeightSet>,
                                               const MLModelConfiguration&) {
    const auto audioShape = declaredShape(description, true, "audio");
    const auto featureShape = declaredShape(description, false, "melspectrogram_features");
    // Bounds: the Fourier basis grows with n_fft squared, the frame buffers with frames x n_fft.
    const int mels = int(boundedDimension(description, "n_mels", 1, 256));
    const int fft = int(boundedDimension(description, "n_fft", 2, 2048, 400));
    const int hop = int(boundedDimension(description, "hop_length", 1, 4096, 160));
    const int rate = int(boundedDimension(description, "sample_rate", 1000, 384000, 16000));
    constexpr int64_t maxSamples = int64_t(1) << 23, maxFrames = int64_t(1) << 15;
    // Which limit applies first depends on the hop. At a hop of 160 the 32768 frames run out at
    // 5243039 samples, below the sample limit of 8388608; at 4096 that sample limit allows just
    // 2048 frames. The sample limit also keeps the later cast to int lossless.
    if (audioShape.size() != 1 || audioShape[0] > maxSamples || audioShape[0] / hop > maxFrames) {
        failDescription(description, "input \"audio\" must be [N] with at most " + std::to_string(maxSamples) + " samples and " +
                                         std::to_string(maxFrames) + " frames of hop_length");
    }
    // The division drops a remainder: 480000 and 480100 samples at a hop of 160 both need 3000
    // frames.
    if (featureShape.size() != 4 || featureShape[1] != mels || featureShape[3] != audioShape[0] / hop ||
        featureShape[0] * featureShape[2] != 1) {
        failDescription(description, "features do not fit: audio [N], melspectrogram_features [1, n_mels, 1, N / hop_length]");
    }
    try {
        return std::make_unique<MelSpectrogramStage>(description, mels, int(audioShape[0]), fft, hop, rate);
    } catch (const std::invalid_argument& error) {
        // An argument rejected during construction is reported as a description failure, like the
        // checks above.
        failDescription(description, error.what());
    }
}

} // namespace platform::ml::runtime
