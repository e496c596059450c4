#pragma once
// Operations over transcription results, segments and word timings: shifting, rendering, comparing
// word sequences and merging the results of several pieces of audio into one.
#include "Ondrel/Core/TranscriptionResult.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

struct TranscriptionUtilities {
    // The segment moved by `seekTime` seconds: seek by seekTime × 16000 samples (truncated), start,
    // end and every word's times by seekTime.
    static TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);
    // One line per segment: its text, or "[start --> end] text" with two decimals.
    static std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                   bool withTimestamps);
    // The second list's entries for the leading positions where both lists hold the same normalized word.
    static std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                           const std::vector<WordTiming>& words2);
    // The second list's entries after that common start.
    static std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                              const std::vector<WordTiming>& words2);
    // One result from several (null entries are absent): text from the confirmed words when given,
    // else the texts joined with one blank; segments renumbered, times unchanged; the first
    // language; timings combined field by field. The inputs are not changed.
    static std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
        const std::vector<std::shared_ptr<TranscriptionResult>>& results,
        const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);
};

TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);
std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps);
std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                const std::vector<WordTiming>& words2);
std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                   const std::vector<WordTiming>& words2);
std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

} // namespace ondrel
