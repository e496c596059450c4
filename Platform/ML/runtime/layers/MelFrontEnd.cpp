/*
 * Computes normalised log-mel features for a fixed-size audio window. The constructor builds a
 * windowed DFT basis and the mel filter bank once, and each run then cuts the audio into frames,
 * multiplies them by the basis, squares the result into power and multiplies that by the filters.
 * Taking logarithms and scaling needs two passes, because the clamp depends on the maximum of the
 * whole window. Scratch memory comes from the caller's workspace, which every run carves again
 * before use.
 */
#include "Platform/ML/runtime/layers/MelFrontEnd.h"

#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/kernels/Memory.h"
#include "Platform/ML/runtime/kernels/Vector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace platform::ml::runtime {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
double hzToMel(double hz) {
    // The two pieces meet at 1000 Hz, which is 1000 / (200 / 3) = 15 mel. Above it, 27 mel cover a
    // factor of 6.4, so 6400 Hz is 42 mel.
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double logStart = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    return hz < logStart ? hz / linearStep : logStart / linearStep + std::log(hz / logStart) / logStep;
}

// Exact inverse of hzToMel, so 42 mel gives 6400 Hz again. The constants must stay equal in both,
// or the filter edges shift.
double melToHz(double mel) {
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double logStart = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    const double logStartMel = logStart / linearStep;
    return mel < logStartMel ? mel * linearStep : logStart * std::exp(logStep * (mel - logStartMel));
}

} // namespace

std::vector<float> slaneyMelFilters(int melCount, int fftSize, int sampleRate) {
    const int bins = fftSize / 2 + 1;
    std::vector<double> binHz(bins);
    for (int k = 0; k < bins; ++k) {
        // Centre frequency of each DFT bin: 400 points at 16000 Hz give 201 bins, 40 Hz apart.
        binHz[k] = double(sampleRate) / 2.0 * k / (bins - 1);
    }
    const double top = hzToMel(double(sampleRate) / 2.0);
    // Edges are evenly spaced in mel. Filter m rises from edge m to m + 1 and falls to m + 2, so
    // neighbours overlap and two extra edges are needed.
    std::vector<double> edges(melCount + 2);
    for (int i = 0; i < melCount + 2; ++i) {
        edges[i] = melToHz(top * i / (melCount + 1));
    }
    std::vector<float> filters(std::size_t(melCount) * bins);
    for (int m = 0; m < melCount; ++m) {
        double lowWidth = edges[m + 1] - edges[m];
        double highWidth = edges[m + 2] - edges[m + 1];
        // A triangle of this height has area 1 over its width in Hz, so wide high-frequency
        // filters do not outweigh narrow ones.
        double norm = 2.0 / (edges[m + 2] - edges[m]);
        for (int k = 0; k < bins; ++k) {
            double rising = (binHz[k] - edges[m]) / lowWidth;
            double falling = (edges[m + 2] - binHz[k]) / highWidth;
            // The smaller slope forms the triangle, and outside the band it is negative and clamps
            // to zero.
            filters[std::size_t(m) * bins + k] = float(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

MelFrontEnd::MelFrontEnd(int melCount, int sampleCount, int fftSize, int hop, int sampleRate)
    : melCount_(melCount), sampleCount_(sampleCount), fftSize_(fftSize), hop_(hop), bins_(fftSize / 2 + 1) {
    // More than fftSize / 2 samples are needed so that one reflection at the left edge lands
    // inside the audio, and at least one hop so that there is a frame.
    if (melCount <= 0 || fftSize <= 0 || hop <= 0 || sampleCount <= fftSize / 2 || sampleCount < hop) {
        throw std::invalid_argument("mel front end: unusable dimensions (mels " + std::to_string(melCount) +
                                    ", samples " + std::to_string(sampleCount) + ", fft " + std::to_string(fftSize) +
                                    ", hop " + std::to_string(hop) + ")");
    }
    basis_.resize(std::size_t(fftSize) * 2 * bins_);
    for (int n = 0; n < fftSize; ++n) {
        double window = 0.5 - 0.5 * std::cos(2.0 * kPi * n / fftSize); // periodic Hann
        for (int k = 0; k < bins_; ++k) {
            // (k * n) mod fftSize keeps the angle exact for large products
            double angle = 2.0 * kPi * double((long(k) * n) % fftSize) / fftSize;
            // The window is folded into the basis, so one product both windows and transforms a
            // frame.
            basis_[std::size_t(n) * 2 * bins_ + k] = float(window * std::cos(angle));
            basis_[std::size_t(n) * 2 * bins_ + bins_ + k] = float(-window * std::sin(angle));
        }
    }
    filters_ = slaneyMelFilters(melCount, fftSize, sampleRate);
}

void MelFrontEnd::prepare(Workspace& ws) const {
    const std::size_t frames = std::size_t(frameCount());
    carve(ws.block, {{&ws.frames, frames * fftSize_},
                     {&ws.spectrum, frames * 2 * bins_},
                     {&ws.power, frames * bins_},
                     {&ws.mel, frames * melCount_}});
}

void MelFrontEnd::compute(const float* audio, float* features, Workspace& ws) const {
    const int frames = frameCount();
    const int pad = fftSize_ / 2;
    const long n = sampleCount_;
    prepare(ws);

    // Centred frames over the reflect-padded signal.
    parallelFor(std::size_t(frames), 64, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            float* row = ws.frames.data() + t * fftSize_;
            // Frame t is centred on sample t * hop. With a hop of 160 and 400 points, frames 0 and
            // 1 start at -200 and -40 and need reflection, while frame 2 starts at 120 and is
            // copied whole.
            long start = long(t) * hop_ - pad;
            if (start >= 0 && start + fftSize_ <= n) {
                std::copy(audio + start, audio + start + fftSize_, row);
                continue;
            }
            for (int i = 0; i < fftSize_; ++i) {
                long j = start + i;
                // The edge sample is not repeated: index -1 reads sample 1, and index n reads
                // sample n - 2.
                j = j < 0 ? -j : j;
                j = j >= n ? 2 * (n - 1) - j : j;
                row[i] = audio[j];
            }
        }
    });
    sgemm(false, false, frames, 2 * bins_, fftSize_, 1.0f, ws.frames.data(), fftSize_, basis_.data(), 2 * bins_, 0.0f,
          ws.spectrum.data(), 2 * bins_);
    parallelFor(std::size_t(frames), 64, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            const float* re = ws.spectrum.data() + t * 2 * bins_;
            const float* im = re + bins_;
            float* power = ws.power.data() + t * bins_;
            for (int k = 0; k < bins_; ++k) {
                power[k] = re[k] * re[k] + im[k] * im[k];
            }
        }
    });
    // features[m][t] = sum_k filters[m][k] * power[t][k]: written mel-major directly.
    sgemm(false, true, melCount_, frames, bins_, 1.0f, filters_.data(), bins_, ws.power.data(), bins_, 0.0f, features,
          frames);
    const std::size_t total = std::size_t(melCount_) * frames;
    const BlockSlice& maxima = ws.mel; // one slot per chunk
    // Every slot is reset, since the buffer may hold values from an earlier run and some slots may
    // get no write in this one.
    std::fill(maxima.begin(), maxima.end(), -1e30f);
    const std::size_t grain = 16384;
    parallelFor(total, grain, [&](std::size_t begin, std::size_t end, std::size_t) {
        log10Floor(features + begin, end - begin, 1e-10f);
        float top = -1e30f;
        for (std::size_t i = begin; i < end; ++i) {
            top = std::max(top, features[i]);
        }
        // A range longer than one grain leaves its maximum in the slot of its first grain, and the
        // skipped slots keep -1e30, which does not disturb the overall maximum.
        maxima[begin / grain] = std::max(maxima[begin / grain], top);
    });
    float top = *std::max_element(maxima.begin(), maxima.begin() + (total + grain - 1) / grain);
    // With a top of 1.5 the floor is -6.5, so a value of -10 becomes (-6.5 + 4) / 4 = -0.625 and
    // the top itself becomes 1.375.
    const float floor = top - 8.0f;
    parallelFor(total, grain, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            features[i] = (std::max(features[i], floor) + 4.0f) / 4.0f;
        }
    });
}

} // namespace platform::ml::runtime
