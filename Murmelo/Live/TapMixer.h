#pragma once
// Sums the blocks of several capture streams (one application's playback streams, each tapped on
// its own) into one stream. Frames go out as soon as every stream has delivered them; a stream
// that lags more than `hold` frames behind the fullest one (paused, or not yet started) counts
// as silent for the difference, so it never stalls the others for longer than that. One stream
// alone passes straight through. Interleaved frames, one channel count for all streams.
// Not thread-safe: used on the tap's queue only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace murmelo {

class TapMixer {
public:
    TapMixer(uint32_t channels, size_t holdFrames);

    // Adds one block of a stream and returns the frames that are ready (maybe none).
    std::vector<float> push(uint32_t stream, const float* samples, size_t frames);
    // Forgets a stream that ended, with what it still held.
    void remove(uint32_t stream);

private:
    std::vector<float> take(size_t frames);

    uint32_t channels_;
    size_t hold_;
    std::map<uint32_t, std::deque<float>> pending_;
};

} // namespace murmelo
