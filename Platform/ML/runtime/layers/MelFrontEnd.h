#pragma once
// Log-mel spectrogram of one audio window: periodic Hann window, centred frames with reflect
// padding, power spectrum (a DFT as one matrix product), Slaney mel filter bank, log10 with a
// floor of 1e-10, clamped to (max - 8), then (x + 4) / 4. The last frame is dropped, so a window
// of N samples gives N / hop frames.
#include "Platform/ML/runtime/kernels/Memory.h"

#include <cstddef>
#include <vector>

namespace platform::ml::runtime {

// Slaney-style mel filters, normalised by band width, [melCount][fftSize / 2 + 1], up to
// sampleRate / 2.
std::vector<float> slaneyMelFilters(int melCount, int fftSize, int sampleRate);

class MelFrontEnd {
public:
    // Per-run buffers; one per prediction in flight.
    struct Workspace {
        LargeBuffer block;
        BlockSlice frames, spectrum, power, mel;
    };

    MelFrontEnd(int melCount, int sampleCount, int fftSize = 400, int hop = 160, int sampleRate = 16000);

    int melCount() const { return melCount_; }
    int sampleCount() const { return sampleCount_; }
    int frameCount() const { return sampleCount_ / hop_; }

    // Sizes the workspace's buffers for a run (compute does it too); done ahead, their memory is
    // mapped and touched before the first window instead of inside it.
    void prepare(Workspace& workspace) const;
    // audio[sampleCount] → features[melCount][frameCount].
    void compute(const float* audio, float* features, Workspace& workspace) const;

private:
    int melCount_, sampleCount_, fftSize_, hop_, bins_;
    std::vector<float> basis_;   // [fftSize][2 * bins]: window * cos | window * -sin
    std::vector<float> filters_; // [melCount][bins]
};

} // namespace platform::ml::runtime
