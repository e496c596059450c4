/*
 * Queues samples per stream and adds up the front of each queue whenever push() finds frames that
 * can go out.
 */
#include "Murmelo/Live/TapMixer.h"

#include <algorithm>

namespace murmelo {

TapMixer::TapMixer(uint32_t channels, size_t holdFrames) : channels_(channels == 0 ? 1 : channels), hold_(holdFrames) {}

std::vector<float> TapMixer::push(uint32_t stream, const float* samples, size_t frames) {
    auto& queue = pending_[stream];
    queue.insert(queue.end(), samples, samples + frames * channels_);
    size_t fewest = SIZE_MAX, most = 0;
    for (const auto& [key, q] : pending_) {
        fewest = std::min(fewest, q.size() / channels_);
        most = std::max(most, q.size() / channels_);
    }
    if (fewest > 0) return take(fewest);
    // With a hold of 100, queues of 0 and 130 frames give 30 frames, in which the empty stream
    // adds silence, and 100 stay held.
    if (most > hold_) return take(most - hold_);
    return {};
}

void TapMixer::remove(uint32_t stream) { pending_.erase(stream); }

std::vector<float> TapMixer::take(size_t frames) {
    std::vector<float> out(frames * channels_, 0.0f);
    for (auto& [key, q] : pending_) {
        const size_t n = std::min(out.size(), q.size());
        for (size_t i = 0; i < n; ++i) out[i] += q[i];
        q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

} // namespace murmelo
