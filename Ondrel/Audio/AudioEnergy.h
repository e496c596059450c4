#pragma once
// How loud a block of samples is, in absolute and relative terms, and voice decisions by energy.
// Pure functions: they may run anywhere.
#include "Ondrel/Audio/VoiceActivityDetector.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ondrel {

// One block's energy: relative energy (0 ... 1), root mean square, largest and smallest magnitude.
struct AudioEnergy {
    float rel = 0;
    float avg = 0;
    float max = 0;
    float min = 0;
    friend bool operator==(const AudioEnergy&, const AudioEnergy&) = default;
};

// Static operations only; AudioProcessor offers them under its own name.
class AudioEnergyMeasures {
public:
    static float calculateAverageEnergy(const std::vector<float>& signal);
    // rel is left 0: (avg, max, min) of the block.
    static AudioEnergy calculateEnergy(const std::vector<float>& signal);
    // (20·log10(rms) − refDb) ÷ (0 − refDb) clamped to 0 ... 1; reference 0.001 when absent, at least 1e-8.
    static float calculateRelativeEnergy(const std::vector<float>& signal, std::optional<float> reference = std::nullopt);
    // Frame i covers [i·frameLength, min(n, i·frameLength + frameLength + overlap)); voiced when its
    // RMS is strictly above the threshold.
    static std::vector<bool> calculateVoiceActivityInChunks(const std::vector<float>& signal, int64_t chunkCount,
                                                            int64_t frameLengthSamples, int64_t frameOverlapSamples,
                                                            float energyThreshold);
    // Whether any of the recent relative energies (one per 0.1 s), leaving out the newest ten when
    // there are more than twenty, lies above the threshold.
    static bool isVoiceDetected(const std::vector<float>& energy, float nextBufferInSeconds, float silenceThreshold);
    // The voiced ranges by the engine's default energy detector.
    static std::vector<VoiceActivityDetector::ActiveChunk> calculateNonSilentChunks(const std::vector<float>& signal);
};

} // namespace ondrel
