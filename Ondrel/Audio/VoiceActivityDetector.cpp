/*
 * Turns per-frame voice decisions into sample ranges, times and silences. A subclass supplies the
 * decisions by overriding voiceActivity, which calculateActiveChunks calls once before merging
 * neighbouring voiced frames. Frame numbers become sample positions through checkedProduct, so one
 * that is too large throws std::overflow_error. longestSilence needs just the decisions, which
 * lets callers use it without a detector; findLongestSilence forwards to it.
 */
#include "Ondrel/Audio/VoiceActivityDetector.h"

#include <algorithm>
#include <stdexcept>

namespace ondrel {
namespace {

// Sample positions are products of frame numbers and lengths; one that does not fit is a
// programming error.
int64_t checkedProduct(int64_t a, int64_t b) {
    int64_t product = 0;
    // Signed overflow is undefined in C++, so the builtin reports it instead of letting a wrapped
    // position through.
    if (__builtin_mul_overflow(a, b, &product)) throw std::overflow_error("sample position overflow");
    return product;
}

int64_t checkedSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("sample position overflow");
    return sum;
}

} // namespace

VoiceActivityDetector::VoiceActivityDetector(int64_t sampleRate, int64_t frameLengthSamples, int64_t frameOverlapSamples)
    : sampleRate_(sampleRate), frameLengthSamples_(frameLengthSamples), frameOverlapSamples_(frameOverlapSamples) {}

// Not pure virtual, so a subclass without an override still compiles and fails at the first call.
std::vector<bool> VoiceActivityDetector::voiceActivity(const std::vector<float>&) const {
    throw std::logic_error("`voiceActivity` must be implemented by subclass");
}

std::vector<VoiceActivityDetector::ActiveChunk> VoiceActivityDetector::calculateActiveChunks(
    const std::vector<float>& waveform) const {
    const auto decisions = voiceActivity(waveform);
    const int64_t count = static_cast<int64_t>(waveform.size());
    std::vector<ActiveChunk> chunks;
    bool previous = false;
    for (size_t i = 0; i < decisions.size(); ++i) {
        if (decisions[i]) {
            const int64_t start = checkedProduct(static_cast<int64_t>(i), frameLengthSamples_);
            // The last frame may be partly filled. With 4000 samples, 1600-sample frames and
            // decisions true, false, true, the ranges are [0, 1600) and [3200, 4000).
            const int64_t end = std::min(count, checkedSum(start, frameLengthSamples_));
            // previous is true only after a voiced frame has stored a chunk, so back() has an
            // element.
            if (previous)
                chunks.back().endIndex = end;
            else
                chunks.push_back({start, end});
        }
        previous = decisions[i];
    }
    return chunks;
}

int64_t VoiceActivityDetector::voiceActivityIndexToAudioSampleIndex(int64_t index) const {
    return checkedProduct(index, frameLengthSamples_);
}

float VoiceActivityDetector::voiceActivityIndexToSeconds(int64_t index) const {
    // Multiplied as integers before the division: frame 15 of 1600 samples at 16 kHz is 24000 /
    // 16000 = 1.5 s.
    return static_cast<float>(checkedProduct(index, frameLengthSamples_)) / static_cast<float>(sampleRate_);
}

std::optional<VoiceActivityDetector::Silence> VoiceActivityDetector::findLongestSilence(
    const std::vector<bool>& vadResult) const {
    return longestSilence(vadResult);
}

std::optional<VoiceActivityDetector::Silence> longestSilence(const std::vector<bool>& decisions) {
    std::optional<VoiceActivityDetector::Silence> best;
    int64_t longest = 0;
    const int64_t n = static_cast<int64_t>(decisions.size());
    int64_t p = 0;
    while (p < n) {
        if (decisions[static_cast<size_t>(p)]) {
            ++p;
            continue;
        }
        int64_t e = p;
        while (e < n && !decisions[static_cast<size_t>(e)]) ++e;
        // Strictly greater keeps the earlier of equal runs: false, false, true, false, false gives
        // [0, 2).
        if (e - p > longest) {
            longest = e - p;
            best = VoiceActivityDetector::Silence{p, e};
        }
        // Continues behind the run just measured, so the scan stays linear.
        p = e;
    }
    return best;
}

} // namespace ondrel
