#pragma once
// The per-call settings of a transcription run.
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/DecodingTask.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

struct DecodingOptions {
    // The initializer's arguments, in field order with their defaults. Three of them may be left
    // absent and are then settled by the initializer: `detectLanguage` (not `usePrefillPrompt`),
    // `supressTokens` (empty) and `concurrentWorkerCount` (16).
    // Use as DecodingOptions({.language = "en", .skipSpecialTokens = true}).
    struct Arguments {
        bool verbose = false;
        DecodingTask task = DecodingTask::transcribe;
        std::optional<std::string> language{};
        float temperature = 0.0f;
        float temperatureIncrementOnFallback = 0.2f;
        int64_t temperatureFallbackCount = 5;
        int64_t sampleLength = Constants::maxTokenContext;
        int64_t topK = 5;
        bool usePrefillPrompt = true;
        bool usePrefillCache = true;
        std::optional<bool> detectLanguage{};
        bool skipSpecialTokens = false;
        bool withoutTimestamps = false;
        bool wordTimestamps = false;
        std::optional<float> maxInitialTimestamp{};
        std::optional<int64_t> maxWindowSeek{};
        std::vector<float> clipTimestamps{};
        float windowClipTime = 1.0f;
        std::optional<std::vector<int64_t>> promptTokens{};
        std::optional<std::vector<int64_t>> prefixTokens{};
        bool suppressBlank = false;
        std::optional<std::vector<int64_t>> supressTokens{};
        std::optional<float> compressionRatioThreshold = 2.4f;
        std::optional<float> logProbThreshold = -1.0f;
        std::optional<float> firstTokenLogProbThreshold = -1.5f;
        std::optional<float> noSpeechThreshold = 0.6f;
        std::optional<int64_t> concurrentWorkerCount{};
        std::optional<ChunkingStrategy> chunkingStrategy{};
    };

    DecodingOptions() : DecodingOptions(Arguments{}) {}
    explicit DecodingOptions(const Arguments& arguments);

    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<std::string> language{};
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int64_t temperatureFallbackCount = 5;
    int64_t sampleLength = Constants::maxTokenContext;
    int64_t topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp{};
    std::optional<int64_t> maxWindowSeek{};
    std::vector<float> clipTimestamps{};
    float windowClipTime = 1.0f;
    std::optional<std::vector<int64_t>> promptTokens{};
    std::optional<std::vector<int64_t>> prefixTokens{};
    bool suppressBlank = false;
    std::vector<int64_t> supressTokens{};
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    int64_t concurrentWorkerCount = 16;
    std::optional<ChunkingStrategy> chunkingStrategy{};

    struct SeekClip {
        int64_t start = 0;
        int64_t end = 0;
        friend bool operator==(const SeekClip&, const SeekClip&) = default;
    };
    // `clipTimestamps` as (start, end) sample ranges at 16 kHz, in the given order; an unpaired last
    // start runs to `contentFrames`, no clip times give [0, contentFrames]. Ranges are not checked
    // against each other or the audio.
    std::vector<SeekClip> prepareSeekClips(int64_t contentFrames) const;
};

// Field names as keys in field order; absent optionals are left out. Reading takes no defaults:
// every non-optional key is required.
void to_json(nlohmann::ordered_json& j, const DecodingOptions& options);
void from_json(const nlohmann::ordered_json& j, DecodingOptions& options);

} // namespace ondrel
