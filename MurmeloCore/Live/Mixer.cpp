/*
 * Queues samples per source, then sums the heads of the queues into one clamped piece and moves a
 * single running offset past it. Each add ends in a mix, so a block can release a piece at once. A
 * source that has not delivered yet has no queue and holds nothing back.
 */
#include "MurmeloCore/Live/Mixer.h"

#include <algorithm>
#include <cmath>

namespace murmelo {

std::optional<Mixer::Piece> Mixer::add(std::span<const float> samples, Source source, int64_t at) {
    if (!offset) offset = at;
    auto& queue = pending[source];
    queue.insert(queue.end(), samples.begin(), samples.end());
    return mix(false);
}

std::optional<Mixer::Piece> Mixer::mix(bool flush) {
    if (pending.empty()) return std::nullopt;
    int64_t hi = 0, lo = INT64_MAX;
    for (const auto& [source, queue] : pending) {
        hi = std::max(hi, int64_t(queue.size()));
        lo = std::min(lo, int64_t(queue.size()));
    }
    // Queues of 10000 and 500 differ by more than maxLag, so 2000 go out and the short one adds
    // silence for 1500; queues of 5000 and 500 release 500.
    const int64_t n = flush ? hi : (hi - lo > maxLag ? hi - maxLag : lo);
    if (n <= 0) return std::nullopt;

    Piece piece;
    piece.samples.assign(size_t(n), 0.0f);
    for (auto& [source, queue] : pending) {
        const size_t k = std::min(queue.size(), size_t(n));
        double sum = 0;
        for (size_t i = 0; i < k; ++i) {
            piece.samples[i] += queue[i];
            sum += double(queue[i]) * double(queue[i]);
        }
        piece.energy[source] = float(sum);
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(k));
    }
    // The sources are added, not averaged; a NaN (never a real sound) would poison every later
    // energy and decode, so it becomes silence.
    for (float& x : piece.samples) x = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    piece.offset = offset.value_or(0);
    offset = piece.offset + n;
    return piece;
}

} // namespace murmelo
