#pragma once
// The engine's voice-activity detector: a frame is voiced when the root mean square of its samples
// (reaching frameOverlapSamples into the next frame) lies strictly above a fixed threshold.
#include "Ondrel/Audio/VoiceActivityDetector.h"
#include "Ondrel/Core/Constants.h"

namespace ondrel {

class EnergyVAD : public VoiceActivityDetector {
public:
    // Frame length and overlap in seconds, converted to samples in single precision and truncated.
    EnergyVAD(int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold);
    EnergyVAD(int64_t sampleRate, int64_t frameLengthSamples, int64_t frameOverlapSamples, float energyThreshold);
    // 16 kHz, frames of 0.1 s, no overlap, threshold 0.02: the engine's default detector.
    static EnergyVAD makeDefault() { return EnergyVAD(Constants::sampleRate, 0.1f, 0.0f, 0.02f); }

    float energyThreshold() const { return energyThreshold_; }
    // One decision per frame; a partial frame at the end counts. Needs frameLengthSamples > 0.
    std::vector<bool> voiceActivity(const std::vector<float>& waveform) const override;

private:
    float energyThreshold_;
};

} // namespace ondrel
