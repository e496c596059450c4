#pragma once
// Durations, clock readings and run counters of model loading and one transcription run.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <limits>
#include <string_view>

namespace ondrel {

struct TranscriptionTimings {
    // The initializer's arguments: fields `modelLoading` to `fullPipeline`, in field order.
    // `decodingTimestampAlignment` sets `decodingWordTimestamps`.
    struct Arguments {
        double modelLoading = 0;
        double prewarmLoadTime = 0;
        double encoderLoadTime = 0;
        double decoderLoadTime = 0;
        double encoderSpecializationTime = 0;
        double decoderSpecializationTime = 0;
        double tokenizerLoadTime = 0;
        double audioLoading = 0;
        double audioProcessing = 0;
        double logmels = 0;
        double encoding = 0;
        double prefill = 0;
        double decodingInit = 0;
        double decodingLoop = 0;
        double decodingPredictions = 0;
        double decodingFiltering = 0;
        double decodingSampling = 0;
        double decodingFallback = 0;
        double decodingWindowing = 0;
        double decodingKvCaching = 0;
        double decodingTimestampAlignment = 0;
        double decodingNonPrediction = 0;
        double totalAudioProcessingRuns = 0;
        double totalLogmelRuns = 0;
        double totalEncodingRuns = 0;
        double totalDecodingLoops = 0;
        double totalKVUpdateRuns = 0;
        double totalTimestampAlignmentRuns = 0;
        double totalDecodingFallbacks = 0;
        double totalDecodingWindows = 0;
        double fullPipeline = 0;
    };

    // A fresh record: both clock readings at the greatest finite double (so the first real reading
    // replaces them), 0.001 s of audio, everything else 0.
    TranscriptionTimings() = default;
    explicit TranscriptionTimings(const Arguments& arguments);

    // Absolute-clock readings (seconds since 2001-01-01 UTC); writers keep the smaller value.
    double pipelineStart = std::numeric_limits<double>::max();
    double firstTokenTime = std::numeric_limits<double>::max();
    double inputAudioSeconds = 0.001;
    // Model loading (seconds).
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    // One run (seconds).
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double prefill = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    // Counters, kept as doubles.
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;

    // Unguarded quotients: a zero divisor gives infinity or NaN.
    double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
    double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
    double speedFactor() const { return inputAudioSeconds / fullPipeline; }

    struct Field {
        std::string_view name;
        double TranscriptionTimings::*member;
    };
    // The 34 fields with their JSON keys, in field order.
    static const std::array<Field, 34>& fields();
};

// 34 numbers keyed by field name in field order; reading requires all of them.
void to_json(nlohmann::ordered_json& j, const TranscriptionTimings& timings);
void from_json(const nlohmann::ordered_json& j, TranscriptionTimings& timings);

} // namespace ondrel
