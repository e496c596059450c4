/*
 * Measures loudness through the vector library's RMS and magnitude functions and bases voice
 * decisions on it. Chunk decisions compare raw RMS with a threshold, while the buffer-level
 * decision reads relative energies that were computed earlier. Detection of non-silent ranges is
 * left to the default energy detector.
 */
#include "Ondrel/Audio/AudioEnergy.h"

#include "Ondrel/Audio/EnergyVAD.h"
#include "Platform/Accelerate/Vector.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

namespace vec = platform::accelerate;

float AudioEnergyMeasures::calculateAverageEnergy(const std::vector<float>& signal) {
    return vec::rms(signal.data(), signal.size());
}

AudioEnergy AudioEnergyMeasures::calculateEnergy(const std::vector<float>& signal) {
    return AudioEnergy{0, vec::rms(signal.data(), signal.size()), vec::maxMagnitude(signal.data(), signal.size()),
                       vec::minMagnitude(signal.data(), signal.size())};
}

float AudioEnergyMeasures::calculateRelativeEnergy(const std::vector<float>& signal, std::optional<float> reference) {
    // An RMS of 0.01 is -40 dB and the default reference 0.001 is -60 dB, so the result is 20 / 60
    // = 0.33. An RMS of 0 gives minus infinity, which the clamp below turns into 0.
    const float signalDb = 20.0f * std::log10(vec::rms(signal.data(), signal.size()));
    const float ref = reference ? std::max(*reference, 1e-8f) : 0.001f;
    const float refDb = 20.0f * std::log10(ref);
    float rel = (signalDb - refDb) / (0.0f - refDb);
    if (rel > 1.0f) rel = 1.0f;
    // The negated comparison also sends NaN to 0, which a plain rel < 0 would let through.
    if (!(rel >= 0.0f)) rel = 0.0f;
    return rel;
}

std::vector<bool> AudioEnergyMeasures::calculateVoiceActivityInChunks(const std::vector<float>& signal, int64_t chunkCount,
                                                                      int64_t frameLengthSamples,
                                                                      int64_t frameOverlapSamples, float energyThreshold) {
    const auto count = static_cast<int64_t>(signal.size());
    std::vector<bool> decisions;
    decisions.reserve(static_cast<size_t>(std::max<int64_t>(0, chunkCount)));
    for (int64_t i = 0; i < chunkCount; ++i) {
        // Both ends are clamped to the signal. With 1000 samples, length 400 and overlap 100, the
        // frames are 0-500, 400-900 and 800-1000, and a fourth is empty at 1000.
        const int64_t start = std::min(count, i * frameLengthSamples);
        const int64_t end = std::min(count, start + frameLengthSamples + frameOverlapSamples);
        const float energy = vec::rms(signal.data() + start, static_cast<size_t>(end - start));
        decisions.push_back(energy > energyThreshold);
    }
    return decisions;
}

bool AudioEnergyMeasures::isVoiceDetected(const std::vector<float>& energy, float nextBufferInSeconds,
                                          float silenceThreshold) {
    const float steps = nextBufferInSeconds / 0.1f;
    const auto total = static_cast<int64_t>(energy.size());
    // The negated test gives 0 for NaN as well as for less than one step, and the comparison with
    // total comes before the cast, so a huge duration never reaches the integer conversion.
    const int64_t recentCount = !(steps >= 1.0f)                     ? 0
                                : steps >= static_cast<float>(total) ? total
                                                                     : static_cast<int64_t>(steps);
    const auto recent = energy.end() - recentCount;
    // Counting starts at the oldest recent value: of 30 the first 20 are examined, of 15 the first
    // 10, of 5 all five. With none the answer is false.
    const int64_t considered = std::min(recentCount, std::max<int64_t>(recentCount - 10, 10));
    return std::any_of(recent, recent + considered, [&](float e) { return e > silenceThreshold; });
}

std::vector<VoiceActivityDetector::ActiveChunk>
AudioEnergyMeasures::calculateNonSilentChunks(const std::vector<float>& signal) {
    return EnergyVAD::makeDefault().calculateActiveChunks(signal);
}

} // namespace ondrel
