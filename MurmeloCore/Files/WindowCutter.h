#pragma once
// The window vocabulary of file transcription, shared by the local and the cloud decoder: the
// level rules (`FileAudio`), a stretch of a file's samples (`AudioWindow`), and the cutter that
// turns a stream of 16 kHz samples into windows that end in the quietest quarter second after
// `cutFromSec` (`WindowCutter`). Positions are sample indices in the file at 16 kHz.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmelo {

namespace FileAudio {

inline constexpr double sampleRate = 16000;
// A stretch whose RMS is below this is silent.
inline constexpr float silenceRms = 0.004f;
// A quiet window is raised towards this peak, by at most maxGain.
inline constexpr float gainPeak = 0.5f;
inline constexpr float maxGain = 20.0f;

// 0 for no samples.
float rms(std::span<const float> samples);
// Silent unless one slice of sliceSec (the last may be shorter) reaches silenceRms; an empty
// window is silent.
bool isSilent(std::span<const float> samples, double sliceSec);
// The sample position of a position saved as seconds (samples / 16000), rounded toward zero. A
// saved position comes back exactly: the product's rounding error (1001 / 16000 × 16000 gives
// 1000.9999999999999) does not cost a sample. Negative or not finite: 0.
int64_t samplePosition(double seconds);
// The factor a window is multiplied by before decoding: min(0.5 / peak, 20) when 0 < peak < 0.5,
// else none.
std::optional<float> gain(std::span<const float> samples);

} // namespace FileAudio

struct AudioWindow {
    std::vector<float> samples;
    int64_t offset = 0;

    int64_t end() const { return offset + static_cast<int64_t>(samples.size()); }
    double startSec() const { return static_cast<double>(offset) / FileAudio::sampleRate; }
    double endSec() const { return static_cast<double>(end()) / FileAudio::sampleRate; }

    friend bool operator==(const AudioWindow&, const AudioWindow&) = default;
};

class WindowCutter {
public:
    // Local decoding: windows of at most 30 s cut from 20 s on; cloud decoding: 120 s from 90 s.
    static constexpr double maxSec = 30;
    static constexpr double cutFromSec = 20;
    static constexpr double cloudMaxSec = 120;
    static constexpr double cloudCutFromSec = 90;

    WindowCutter(int64_t startOffset, double maxSec, double cutFromSec);

    // Takes a block; answers the windows it completed, in order.
    std::vector<AudioWindow> append(std::span<const float> block);
    // The rest of the buffer as a last window; none when nothing is buffered.
    std::optional<AudioWindow> flush();

    // A cut between from and to: the centre of the quietest stretch of 4000 samples (0.25 s) among
    // those starting at from, from + 800, ... and ending by to (the earliest among equals), clamped
    // to [1, to]; `to` when no stretch fits or none has a finite level. The samples reach `to`.
    static int64_t quietestCut(std::span<const float> samples, int64_t from, int64_t to);

    int64_t offset() const { return bufferOffset_; }
    int64_t pending() const { return static_cast<int64_t>(buffer_.size()); }
    int64_t maxSamples() const { return maxSamples_; }
    int64_t cutFrom() const { return cutFrom_; }

private:
    std::vector<float> buffer_;
    int64_t bufferOffset_;
    int64_t maxSamples_;
    int64_t cutFrom_;
};

} // namespace murmelo
