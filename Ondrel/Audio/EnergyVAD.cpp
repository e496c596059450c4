/*
 * Turns frame settings into sample counts and delegates the energy measurement to AudioProcessor,
 * adding only the number of frames to judge.
 */
#include "Ondrel/Audio/EnergyVAD.h"

#include "Ondrel/Audio/AudioProcessor.h"

#include <cmath>
#include <stdexcept>

namespace ondrel {

// At 16000 Hz, a length of 0.1 s becomes 1600 samples.
EnergyVAD::EnergyVAD(int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold)
    : EnergyVAD(sampleRate, static_cast<int64_t>(static_cast<float>(sampleRate) * frameLength),
                static_cast<int64_t>(static_cast<float>(sampleRate) * frameOverlap), energyThreshold) {}

EnergyVAD::EnergyVAD(int64_t sampleRate, int64_t frameLengthSamples, int64_t frameOverlapSamples, float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples), energyThreshold_(energyThreshold) {}

std::vector<bool> EnergyVAD::voiceActivity(const std::vector<float>& waveform) const {
    // Guards the division below against a zero frame length.
    if (frameLengthSamples() <= 0) throw std::logic_error("EnergyVAD needs a frame length above 0");
    // Rounds up to cover the tail: 4000 samples in frames of 1600 give 2.5, hence 3 decisions. An
    // empty waveform gives 0.
    const auto chunkCount = static_cast<int64_t>(
        std::ceil(static_cast<double>(waveform.size()) / static_cast<double>(frameLengthSamples())));
    return AudioProcessor::calculateVoiceActivityInChunks(waveform, chunkCount, frameLengthSamples(),
                                                          frameOverlapSamples(), energyThreshold_);
}

} // namespace ondrel
