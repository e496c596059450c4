/*
 * Turns a series of marks (audio position, wall time) into a smoothed decoding speed and a
 * remaining time. mark() stores the stretch between two marks, speed() folds the stored stretches
 * into one figure, etaSec() divides by it and text() picks the form to show. After restart() the
 * next mark only sets a new starting point, while earlier samples still count.
 */
#include "MurmeloCore/Files/EtaEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmelo {

void EtaEstimator::mark(double doneSec, double at) {
    if (reference_) {
        const double audio = doneSec - reference_->doneSec;
        const double wall = at - reference_->at;
        if (audio > 0 && wall > 0) {
            samples_.push_back({audio, wall});
            while (samples_.size() > samplesKept) samples_.pop_front();
            // Also keeps the time of samples already dropped, so the minWallSec threshold stays
            // met once reached.
            measuredWallSec_ += wall;
        }
    }
    reference_ = Reference{doneSec, at};
}

void EtaEstimator::restart() { reference_.reset(); }

std::optional<double> EtaEstimator::speed() const {
    if (samples_.empty()) return std::nullopt;
    double s = samples_.front().audioSec / samples_.front().wallSec;
    // Later samples weigh more: speeds 10 then 20 give 10 × 0.6 + 20 × 0.4 = 14.
    for (size_t i = 1; i < samples_.size(); ++i) s = s * (1 - alpha) + samples_[i].audioSec / samples_[i].wallSec * alpha;
    return s;
}

std::optional<double> EtaEstimator::etaSec(double remainingSec) const {
    if (samples_.size() < minSamples || measuredWallSec_ < minWallSec) return std::nullopt;
    const auto s = speed();
    if (!s || !(*s > 0)) return std::nullopt;
    return std::max(remainingSec, 0.0) / *s;
}

EtaEstimator::Text EtaEstimator::text(std::optional<double> etaSec) {
    if (!etaSec || !std::isfinite(*etaSec)) return Estimating{};
    if (*etaSec < 60) return Soon{};
    // Beyond the integer range the largest count stands for "very long".
    const double minutes = std::ceil(*etaSec / 60);
    if (minutes >= static_cast<double>(std::numeric_limits<long long>::max())) return Minutes{std::numeric_limits<long long>::max()};
    // Rounded up: 61 s shows as 2 minutes, exactly 60 s as 1.
    return Minutes{static_cast<long long>(minutes)};
}

} // namespace murmelo
