/*
 * Shifts, prints, compares and merges transcription results, working on copies and returning new
 * values. Both word comparisons rest on one prefix length, so they always split the second list at
 * the same point. A merge first builds the text, then walks the results once to collect segments,
 * language and timings, and finally folds the timings into one record.
 */
#include "Ondrel/Core/ResultUtilities.h"

#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/EngineExtensions.h"
#include "Ondrel/Core/TextUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondrel {

namespace {

// Seconds to samples, truncated toward zero; saturates instead of overflowing (NaN gives 0).
int64_t truncatedSamples(float seconds) {
    // At 16000 samples per second, 1.5 s gives 24000. The range checks must come before the cast,
    // since converting an out-of-range float to an integer is undefined.
    float samples = std::trunc(seconds * float(Constants::sampleRate));
    if (std::isnan(samples)) return 0;
    // The largest int64_t has no exact float form, so the upper test compares with 2^63 itself and
    // uses >=. The lower bound, -2^63, is exact and valid, hence the plain < there.
    constexpr float limit = 9223372036854775808.0f; // 2^63
    if (samples >= limit) return std::numeric_limits<int64_t>::max();
    if (samples < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(samples);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // A sum can overflow only when both operands have the same sign, so the sign of b alone
        // tells which end was passed.
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

// Counts leading positions only and stops at the first mismatch: lists that agree at positions 0
// and 2 but not at 1 give 1. The result never exceeds either size, which keeps the iterator
// arithmetic of both callers in range.
size_t commonPrefixLength(const std::vector<WordTiming>& words1, const std::vector<WordTiming>& words2) {
    size_t n = 0;
    size_t limit = std::min(words1.size(), words2.size());
    while (n < limit && normalized(words1[n].word) == normalized(words2[n].word)) ++n;
    return n;
}

} // namespace

TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
    TranscriptionSegment shifted = segment;
    shifted.seek = saturatingAdd(segment.seek, truncatedSamples(seekTime));
    shifted.start += seekTime;
    shifted.end += seekTime;
    // The word list is optional. When present it moves by the same offset, so words keep their
    // place relative to the segment.
    if (shifted.words) {
        for (auto& word : *shifted.words) {
            word.start += seekTime;
            word.end += seekTime;
        }
    }
    return shifted;
}

std::vector<std::string> TranscriptionUtilities::formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                                bool withTimestamps) {
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (const auto& segment : segments) {
        // A segment from 1.5 to 2.25 with the text "hi" becomes "[1.50 --> 2.25] hi".
        if (withTimestamps) {
            std::string line = "[";
            line += fixedDecimals(segment.start);
            line += " --> ";
            line += fixedDecimals(segment.end);
            line += "] ";
            line += segment.text;
            lines.push_back(std::move(line));
        } else {
            lines.push_back(segment.text);
        }
    }
    return lines;
}

std::vector<WordTiming> TranscriptionUtilities::findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                                        const std::vector<WordTiming>& words2) {
    size_t n = commonPrefixLength(words1, words2);
    // The entries come from words2, so its timings are the ones returned even where words1 holds
    // the same words. No match gives an empty list.
    return {words2.begin(), words2.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<WordTiming> TranscriptionUtilities::findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                                           const std::vector<WordTiming>& words2) {
    size_t n = commonPrefixLength(words1, words2);
    // Together with findLongestCommonPrefix this covers words2 exactly once; when all of words2
    // matched, the result is empty.
    return {words2.begin() + static_cast<std::ptrdiff_t>(n), words2.end()};
}

namespace {

// Folds by one of three rules per field: the earliest start moment, the largest load time, and the
// sum of stage durations and run counts. Three pieces that each report a modelLoading of 2.0 merge
// to 2.0, while three encoding times of 2.0 merge to 6.0. A new timing field stays at its default
// in the merged record until it is added to one of the lists.
TranscriptionTimings mergedTimings(const std::vector<TranscriptionTimings>& all) {
    using T = TranscriptionTimings;
    // Gathers one field, chosen by a pointer to member, across all entries; this is what lets the
    // lists below simply name the fields each rule applies to.
    auto values = [&](double T::*member) {
        std::vector<double> out;
        out.reserve(all.size());
        for (const auto& t : all) out.push_back(t.*member);
        return out;
    };
    // An empty set gives 0 for each of these.
    auto smallest = [&](double T::*member) {
        auto v = values(member);
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    };
    auto largest = [&](double T::*member) {
        auto v = values(member);
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    auto sum = [&](double T::*member) {
        double total = 0;
        for (double v : values(member)) total += v;
        return total;
    };

    T merged;
    for (auto member : {&T::pipelineStart, &T::firstTokenTime}) merged.*member = smallest(member);
    for (auto member : {&T::modelLoading, &T::prewarmLoadTime, &T::encoderLoadTime, &T::decoderLoadTime,
                        &T::encoderSpecializationTime, &T::decoderSpecializationTime, &T::tokenizerLoadTime}) {
        merged.*member = largest(member);
    }
    for (auto member : {&T::inputAudioSeconds, &T::audioLoading, &T::audioProcessing, &T::logmels, &T::encoding,
                        &T::prefill, &T::decodingInit, &T::decodingLoop, &T::decodingPredictions,
                        &T::decodingFiltering, &T::decodingSampling, &T::decodingFallback, &T::decodingWindowing,
                        &T::decodingKvCaching, &T::decodingWordTimestamps, &T::decodingNonPrediction,
                        &T::totalAudioProcessingRuns, &T::totalLogmelRuns, &T::totalEncodingRuns,
                        &T::totalDecodingLoops, &T::totalKVUpdateRuns, &T::totalTimestampAlignmentRuns,
                        &T::totalDecodingFallbacks, &T::totalDecodingWindows}) {
        merged.*member = sum(member);
    }
    // The pieces may have run side by side: the wall-clock span, unless the plain sum is shorter.
    double latestEnd = 0;
    // The first end is taken as it is rather than compared with the initial 0, so the maximum is
    // also right when every end is negative.
    for (size_t i = 0; i < all.size(); ++i) {
        double end = all[i].pipelineStart + all[i].fullPipeline;
        latestEnd = i == 0 ? end : std::max(latestEnd, end);
    }
    // This needs merged.pipelineStart, set above. Starts 10 and 12 with pipelines of 5 and 6 end
    // at 15 and 18: the span 8 beats the sum 11. Starts 0 and 100 with 5 each span 105, so the sum
    // 10 is used and the idle gap is left out.
    double span = latestEnd - merged.pipelineStart;
    merged.fullPipeline = std::min(span, sum(&T::fullPipeline));
    return merged;
}

} // namespace

std::shared_ptr<TranscriptionResult> TranscriptionUtilities::mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords) {
    std::string text;
    // Confirmed words replace the results' texts completely, and a present but empty list gives
    // empty text. They are joined without a separator, so any spacing must already be in the
    // words.
    if (confirmedWords) {
        for (const auto& word : *confirmedWords) text += word.word;
    } else {
        for (size_t i = 0; i < results.size(); ++i) {
            if (i > 0) text += ' ';
            if (results[i]) text += results[i]->text.get();
        }
    }

    std::vector<TranscriptionSegment> segments;
    std::vector<TranscriptionTimings> timings;
    std::optional<std::string> language;
    // r counts the results that are not null and s restarts in each of them: results with 3 and 2
    // segments get the ids 0, 1, 2 and then 1, 2. Ids can therefore repeat and do not serve as
    // unique keys.
    int64_t r = 0;
    for (const auto& result : results) {
        if (!result) continue;
        int64_t s = 0;
        // The loop variable is a copy, so renumbering it and moving it away leave the input result
        // untouched.
        for (auto segment : result->segments.get()) {
            // Numbered within the pieces, not as one running count.
            segment.id = r + s;
            segments.push_back(std::move(segment));
            ++s;
        }
        // The first result to supply a language decides; "en" is used when none does, as with an
        // empty list.
        if (!language) language = result->language.get();
        timings.push_back(result->timings.get());
        ++r;
    }

    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), language.value_or("en"),
                                                 mergedTimings(timings), std::nullopt);
}

// The free functions from here on forward unchanged, so behaviour is to be altered in the static
// methods.
TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
    return TranscriptionUtilities::updateSegmentTimings(segment, seekTime);
}
std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps) {
    return TranscriptionUtilities::formatSegments(segments, withTimestamps);
}
std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                const std::vector<WordTiming>& words2) {
    return TranscriptionUtilities::findLongestCommonPrefix(words1, words2);
}
std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                   const std::vector<WordTiming>& words2) {
    return TranscriptionUtilities::findLongestDifferentSuffix(words1, words2);
}
std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords) {
    return TranscriptionUtilities::mergeTranscriptionResults(results, confirmedWords);
}

} // namespace ondrel
