#pragma once
// Voice-activity detection on 16 kHz mono samples: the framing (frame i starts at sample
// i × frameLengthSamples) and everything that follows from per-frame decisions. A concrete
// detector supplies the decisions (EnergyVAD). Detectors are immutable and may be shared.
#include <cstdint>
#include <optional>
#include <vector>

namespace ondrel {

class VoiceActivityDetector {
public:
    // Voiced samples [startIndex, endIndex).
    struct ActiveChunk {
        int64_t startIndex = 0;
        int64_t endIndex = 0;
        friend bool operator==(const ActiveChunk&, const ActiveChunk&) = default;
    };
    // Unvoiced frames [startIndex, endIndex).
    struct Silence {
        int64_t startIndex = 0;
        int64_t endIndex = 0;
        friend bool operator==(const Silence&, const Silence&) = default;
    };

    VoiceActivityDetector(int64_t sampleRate, int64_t frameLengthSamples, int64_t frameOverlapSamples = 0);
    virtual ~VoiceActivityDetector() = default;

    int64_t sampleRate() const { return sampleRate_; }
    int64_t frameLengthSamples() const { return frameLengthSamples_; }
    int64_t frameOverlapSamples() const { return frameOverlapSamples_; }

    // One decision per frame, true = voiced. The base has none: it throws std::logic_error.
    virtual std::vector<bool> voiceActivity(const std::vector<float>& waveform) const;
    // The same, for callers on a worker thread.
    std::vector<bool> voiceActivityAsync(const std::vector<float>& waveform) const { return voiceActivity(waveform); }

    // The voiced ranges: runs of voiced frames, the last cut at the end of the samples.
    std::vector<ActiveChunk> calculateActiveChunks(const std::vector<float>& waveform) const;
    int64_t voiceActivityIndexToAudioSampleIndex(int64_t index) const;
    float voiceActivityIndexToSeconds(int64_t index) const;
    // The longest run of unvoiced frames (the earliest of equally long ones); nothing without one.
    std::optional<Silence> findLongestSilence(const std::vector<bool>& vadResult) const;

private:
    int64_t sampleRate_;
    int64_t frameLengthSamples_;
    int64_t frameOverlapSamples_;
};

// The longest run of false values (frame numbers, end exclusive; the earliest of equal runs).
std::optional<VoiceActivityDetector::Silence> longestSilence(const std::vector<bool>& decisions);

} // namespace ondrel
