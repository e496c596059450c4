/*
 * Collects a stream of samples and cuts it into windows that each end at a quiet spot. append()
 * adds a block and cuts from the front while a full window's worth is held; flush() gives out what
 * is left at the end. bufferOffset_ is the file position of the first buffered sample, and both
 * methods move it on by exactly what they remove, so one window starts where the last ended. The
 * FileAudio functions measure levels and convert positions, and share no state with the cutter.
 */
#include "MurmeloCore/Files/WindowCutter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmelo {

namespace {

constexpr int64_t stretch = 4000; // 0.25 s
constexpr int64_t step = 800;     // 50 ms

} // namespace

float FileAudio::rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

bool FileAudio::isSilent(std::span<const float> samples, double sliceSec) {
    // At least one sample per slice, or the loop below would not advance: 0.00001 s is 0.16
    // samples, which truncates to 0 and is raised to 1.
    const auto slice = std::max<size_t>(static_cast<size_t>(std::max(0.0, std::trunc(sliceSec * sampleRate))), 1);
    for (size_t at = 0; at < samples.size(); at += slice) {
        // The comparison is negated so that a NaN level counts as sound, not as silence.
        if (!(rms(samples.subspan(at, std::min(slice, samples.size() - at))) < silenceRms)) return false;
    }
    return true;
}

int64_t FileAudio::samplePosition(double seconds) {
    const double samples = seconds * sampleRate;
    // Written as a negation so that NaN gives 0 as well.
    if (!(samples > 0)) return 0;
    // Just under 2^63: casting a larger double to int64_t would be undefined.
    if (samples >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::floor(samples + 1e-6));
}

std::optional<float> FileAudio::gain(std::span<const float> samples) {
    float peak = 0;
    // std::max keeps its first argument when the other is NaN, so a NaN sample leaves the peak as
    // it was.
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    if (!(peak > 0 && peak < gainPeak)) return std::nullopt;
    return std::min(gainPeak / peak, maxGain);
}

WindowCutter::WindowCutter(int64_t startOffset, double maxSec, double cutFromSec)
    : bufferOffset_(startOffset),
      maxSamples_(static_cast<int64_t>(maxSec * FileAudio::sampleRate)),
      cutFrom_(static_cast<int64_t>(std::min(maxSec, cutFromSec) * FileAudio::sampleRate)) {}

int64_t WindowCutter::quietestCut(std::span<const float> samples, int64_t from, int64_t to) {
    if (from + stretch > to) return to;
    int64_t cut = to;
    float best = std::numeric_limits<float>::max();
    // With from 320000 and to 480000 the starts run from 320000 to 476000, so a cut falls between
    // 322000 and 478000.
    for (int64_t start = from; start + stretch <= to; start += step) {
        // Single precision, as the level is compared in it.
        float sum = 0;
        for (int64_t i = start; i < start + stretch; ++i) sum += samples[size_t(i)] * samples[size_t(i)];
        const float level = std::sqrt(sum / float(stretch));
        // Strictly less, so the earliest of equal levels stays and a NaN level is passed over.
        if (level < best) {
            best = level;
            cut = start + stretch / 2;
        }
    }
    return std::clamp<int64_t>(cut, 1, to);
}

std::vector<AudioWindow> WindowCutter::append(std::span<const float> block) {
    buffer_.insert(buffer_.end(), block.begin(), block.end());
    std::vector<AudioWindow> windows;
    if (pending() < maxSamples_) return windows;
    // Cut from the front without shifting the buffer each time; the rest moves down once.
    size_t consumed = 0;
    int64_t start = bufferOffset_;
    while (static_cast<int64_t>(buffer_.size() - consumed) >= maxSamples_) {
        const std::span<const float> rest(buffer_.data() + consumed, buffer_.size() - consumed);
        const int64_t cut = quietestCut(rest, cutFrom_, maxSamples_);
        windows.push_back({std::vector<float>(rest.begin(), rest.begin() + cut), start});
        // `rest` is rebuilt from `consumed` on the next turn, so several windows can come out of
        // one large block.
        consumed += size_t(cut);
        start += cut;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    bufferOffset_ = start;
    return windows;
}

std::optional<AudioWindow> WindowCutter::flush() {
    if (buffer_.empty()) return std::nullopt;
    AudioWindow window{std::move(buffer_), bufferOffset_};
    // A moved-from vector has an unspecified content, so it is emptied explicitly before the next
    // append().
    buffer_.clear();
    bufferOffset_ = window.end();
    return window;
}

} // namespace murmelo
