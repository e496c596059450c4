#pragma once
// Turns a decoded window into timed segments, finds where the next window starts, and times the
// words of a window's segments from the decoder's alignment weights.
#include "Ondrel/Core/TranscriptionResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace ondrel {

struct DecodingOptions;
struct DecodingResult;
class WhisperTokenizer;

// Where the next window begins (a sample index) and the window's segments; the segments are absent
// only for a window judged to be silence.
struct SeekPointAndSegments {
    int64_t seek = 0;
    std::optional<std::vector<TranscriptionSegment>> segments{};
};

class SegmentSeeking {
public:
    virtual ~SegmentSeeking() = default;

    // `segmentSize`: the samples the window covers; `timeToken`: the id of "<|0.00|>";
    // `specialToken` is accepted and not used. Never fails, and the seek always moves forward when
    // `segmentSize` is positive.
    virtual SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                          const DecodingOptions& options, int64_t allSegmentsCount,
                                                          int64_t currentSeek, int64_t segmentSize, int64_t sampleRate,
                                                          int64_t timeToken, int64_t specialToken,
                                                          const WhisperTokenizer& tokenizer) const = 0;

    // The segments with their words timed. `alignmentWeights` has one row per token of the
    // segments (in order) and one column per 0.02 s frame. `seek` is the window's first sample and
    // `lastSpeechTimestamp` the end of the speech before the window, in seconds. `segmentSize`,
    // `options` and `timings` are accepted and not used. Throws WhisperError::segmentingFailed for
    // weights of the wrong shape.
    virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const platform::ml::MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, int64_t seek, int64_t segmentSize, std::string_view prependPunctuations,
        std::string_view appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
        TranscriptionTimings& timings) const = 0;
};

// Stateless: one instance serves every window, also concurrently.
class SegmentSeeker : public SegmentSeeking {
public:
    SegmentSeeker() = default;

    SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                                  int64_t allSegmentsCount, int64_t currentSeek, int64_t segmentSize,
                                                  int64_t sampleRate, int64_t timeToken, int64_t specialToken,
                                                  const WhisperTokenizer& tokenizer) const override;

    // A monotonic path through a tokens × frames matrix that collects the most weight.
    struct Alignment {
        std::vector<int64_t> textIndices;
        std::vector<int64_t> timeIndices;
    };
    struct CostAndTrace {
        double cost = 0;
        int trace = 0; // 0 diagonal, 1 up, 2 left
    };
    // Throws WhisperError::segmentingFailed unless the matrix has two dimensions of at least 1.
    Alignment dynamicTimeWarping(const platform::ml::MLMultiArray& matrix) const;
    CostAndTrace minCostAndTrace(double costDiagonal, double costUp, double costLeft, double matrixValue) const;
    // `trace` is (rows × columns) row-major.
    Alignment backtrace(const std::vector<int8_t>& trace, int64_t rows, int64_t columns) const;
    // Punctuation joined to its word: prepend marks to the following word, append marks to the
    // preceding one; runs of marks stay together.
    std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment, std::string_view prepended,
                                              std::string_view appended) const;
    // Words with times relative to the window and their probabilities; empty for fewer than two
    // words. `tokenLogProbs` holds one entry per word token, absent where the token has none.
    std::vector<WordTiming> findAlignment(const std::vector<int64_t>& wordTokenIds,
                                          const platform::ml::MLMultiArray& alignmentWeights,
                                          const std::vector<std::optional<float>>& tokenLogProbs,
                                          const WhisperTokenizer& tokenizer, TranscriptionTimings& timings) const;

    std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const platform::ml::MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, int64_t seek, int64_t segmentSize, std::string_view prependPunctuations,
        std::string_view appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
        TranscriptionTimings& timings) const override;

    struct WordDurationConstraints {
        float median = 0;
        float max = 0;
    };
    WordDurationConstraints calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const;
    std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(const std::vector<WordTiming>& alignment,
                                                                  float maxDuration) const;
    std::vector<TranscriptionSegment> updateSegmentsWithWordTimings(const std::vector<TranscriptionSegment>& segments,
                                                                    const std::vector<WordTiming>& mergedAlignment,
                                                                    int64_t seek, float lastSpeechTimestamp,
                                                                    float constrainedMedianDuration, float maxDuration,
                                                                    const WhisperTokenizer& tokenizer) const;
};

} // namespace ondrel
