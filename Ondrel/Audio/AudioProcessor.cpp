#include "Ondrel/Audio/AudioProcessor.h"

namespace ondrel {

std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard lock(mutex_);
    return audioSamples_;
}
void AudioProcessor::setAudioSamples(std::vector<float> samples) {
    std::lock_guard lock(mutex_);
    audioSamples_ = std::move(samples);
}
std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(mutex_);
    return audioEnergy_;
}
void AudioProcessor::setAudioEnergy(std::vector<AudioEnergy> energy) {
    std::lock_guard lock(mutex_);
    audioEnergy_ = std::move(energy);
}
int AudioProcessor::relativeEnergyWindow() const {
    std::lock_guard lock(mutex_);
    return relativeEnergyWindow_;
}
void AudioProcessor::setRelativeEnergyWindow(int window) {
    std::lock_guard lock(mutex_);
    relativeEnergyWindow_ = window;
}

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(mutex_);
    std::vector<float> rel;
    rel.reserve(audioEnergy_.size());
    for (const auto& e : audioEnergy_) rel.push_back(e.rel);
    return rel;
}

void AudioProcessor::purgeAudioSamples(int64_t keepingLast) {
    std::lock_guard lock(mutex_);
    const auto count = static_cast<int64_t>(audioSamples_.size());
    if (keepingLast < 0 || keepingLast >= count) return;
    audioSamples_.erase(audioSamples_.begin(), audioSamples_.begin() + (count - keepingLast));
}

std::optional<AudioProcessorOutputType> AudioProcessor::padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                                  int64_t toLength) {
    auto window = padOrTrimAudio(fromArray, startAt, toLength, false);
    if (!window) return std::nullopt;
    return AudioProcessorOutputType(std::move(*window));
}

} // namespace ondrel
