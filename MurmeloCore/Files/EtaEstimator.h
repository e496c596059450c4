#pragma once
// How long the running file still takes: smoothed speed (audio seconds per wall second) of the
// last few decoded stretches. The caller supplies every time (the audio position reached and the
// system uptime, in seconds); the estimator keeps no clock.
#include <deque>
#include <optional>
#include <variant>

namespace murmelo {

class EtaEstimator {
public:
    struct Sample {
        double audioSec = 0;
        double wallSec = 0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };
    struct Reference {
        double doneSec = 0;
        double at = 0;
        friend bool operator==(const Reference&, const Reference&) = default;
    };

    // How an estimate is shown.
    struct Minutes {
        long long value = 0;
        friend bool operator==(const Minutes&, const Minutes&) = default;
    };
    struct Estimating {
        friend bool operator==(const Estimating&, const Estimating&) = default;
    };
    struct Soon {
        friend bool operator==(const Soon&, const Soon&) = default;
    };
    using Text = std::variant<Minutes, Estimating, Soon>;

    static constexpr double alpha = 0.4;
    static constexpr size_t samplesKept = 5;
    static constexpr size_t minSamples = 2;
    static constexpr double minWallSec = 20;

    // The audio position doneSec was reached at wall time `at`. Measures from the last mark when
    // both advanced; always moves the reference.
    void mark(double doneSec, double at);
    // Forgets the reference, so that an interruption is not measured.
    void restart();

    std::optional<double> speed() const;
    // None until at least 2 measurements over at least 20 s of wall time give a positive speed.
    std::optional<double> etaSec(double remainingSec) const;
    static Text text(std::optional<double> etaSec);

    const std::deque<Sample>& samples() const { return samples_; }
    const std::optional<Reference>& reference() const { return reference_; }
    double measuredWallSec() const { return measuredWallSec_; }

private:
    std::deque<Sample> samples_;
    std::optional<Reference> reference_;
    double measuredWallSec_ = 0;
};

} // namespace murmelo
