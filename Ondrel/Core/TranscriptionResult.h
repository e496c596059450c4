#pragma once
// What a transcription produces: the result of a run with its timed segments and words, the per-token
// progress report and the pipeline's coarse state.
#include "Ondrel/Core/TranscriptionTimings.h"
#include "QuarnelCore/Locks.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct WordTiming {
    std::string word{};
    std::vector<int64_t> tokens{};
    float start = 0;
    float end = 0;
    float probability = 0;

    float duration() const { return end - start; }
    // Plain IEEE comparison: a NaN field makes two records unequal.
    friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct TranscriptionSegment {
    int64_t id = 0;
    int64_t seek = 0; // window start, in samples at 16 kHz
    float start = 0;  // seconds from the start of the transcribed audio
    float end = 0;
    std::string text{};
    std::vector<int64_t> tokens{};
    std::vector<std::map<int64_t, float>> tokenLogProbs{}; // one map per token: id to log-probability
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<WordTiming>> words{};

    float duration() const { return end - start; }
    friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

struct TranscriptionProgress {
    TranscriptionTimings timings{};
    std::string text{};
    std::vector<int64_t> tokens{};
    std::optional<float> temperature{};
    std::optional<float> avgLogprob{};
    std::optional<float> compressionRatio{};
    int64_t windowId = 0;
};

enum class TranscriptionState { convertingAudio, transcribing, finished };
// "Converting Audio", "Transcribing", "Finished".
std::string_view description(TranscriptionState state);
std::ostream& operator<<(std::ostream& out, TranscriptionState state);

// One run's outcome, shared by reference between the tasks that build, adjust and read it: each
// property sits behind its own lock, so any task may read or replace one at any time. A compound
// update of one property goes through its `modify`.
class TranscriptionResult {
public:
    TranscriptionResult() = default;
    TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                        TranscriptionTimings timings, std::optional<float> seekTime = std::nullopt);

    quarnel::PropertyLock<std::string> text;
    quarnel::PropertyLock<std::vector<TranscriptionSegment>> segments;
    quarnel::PropertyLock<std::string> language;
    quarnel::PropertyLock<TranscriptionTimings> timings;
    quarnel::PropertyLock<std::optional<float>> seekTime;

    // The words of every segment that has them, in segment order.
    std::vector<WordTiming> allWords() const;
    // One debug line per segment: "[Segment i] [start --> end] text", i its list position.
    void logSegments() const;
    // The timing report, one info message.
    void logTimings() const;
};

// Plain twin of the result, without locks.
struct TranscriptionResultStruct {
    std::string text{};
    std::vector<TranscriptionSegment> segments{};
    std::string language{};
    TranscriptionTimings timings{};
    std::optional<float> seekTime{};
};

// Keys in field order. The result always writes "seekTime" (null when absent) and requires all five
// keys; the struct writes "seekTime" only when present. Segments write "words" only when present.
void to_json(nlohmann::ordered_json& j, const WordTiming& word);
void from_json(const nlohmann::ordered_json& j, WordTiming& word);
void to_json(nlohmann::ordered_json& j, const TranscriptionSegment& segment);
void from_json(const nlohmann::ordered_json& j, TranscriptionSegment& segment);
void to_json(nlohmann::ordered_json& j, const TranscriptionResult& result);
void from_json(const nlohmann::ordered_json& j, TranscriptionResult& result);
void to_json(nlohmann::ordered_json& j, const TranscriptionResultStruct& result);
void from_json(const nlohmann::ordered_json& j, TranscriptionResultStruct& result);

} // namespace ondrel

template <>
struct std::hash<ondrel::WordTiming> {
    std::size_t operator()(const ondrel::WordTiming& word) const noexcept;
};
template <>
struct std::hash<ondrel::TranscriptionSegment> {
    std::size_t operator()(const ondrel::TranscriptionSegment& segment) const noexcept;
};
