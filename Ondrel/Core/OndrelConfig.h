#pragma once
// What the speech engine is built from: where the model comes from, which stage components replace
// the built-in ones, the engine's logging, and whether the models are prewarmed and loaded while
// the engine is built. Plain values: the engine reads them once while it is built and keeps no
// reference, so later changes do not reach it. Not guarded; one thread fills it in.
#include "Ondrel/Audio/AudioInputConfig.h"
#include "Ondrel/Models/ModelVariant.h"
#include "QuarnelCore/Logging.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

class AudioProcessing;
class FeatureExtracting;
class AudioEncoding;
class TextDecoding;
class LogitsFiltering;
class SegmentSeeking;
class VoiceActivityDetector;

struct OndrelConfig {
    using LogLevel = quarnel::Logging::LogLevel;

    // Name of the model variant to download when no model folder is given.
    std::optional<std::string> model{};
    // Where downloads are stored; also the tokenizer folder when `tokenizerFolder` is absent.
    std::optional<std::filesystem::path> downloadBase{};
    std::optional<std::string> modelRepo{};
    std::optional<std::string> modelToken{};
    // The model repository's address; absent: the default endpoint.
    std::optional<std::string> modelEndpoint{};
    // A local folder that already holds the model: used as is, nothing is downloaded. When `load`
    // is absent, its presence alone decides that the models are loaded.
    std::optional<std::string> modelFolder{};
    std::optional<std::filesystem::path> tokenizerFolder{};
    std::optional<ModelComputeOptions> computeOptions{};
    std::optional<AudioInputConfig> audioInputConfig{};
    // Replacements of the built-in components; absent: the built-in one.
    std::shared_ptr<AudioProcessing> audioProcessor{};
    std::shared_ptr<FeatureExtracting> featureExtractor{};
    std::shared_ptr<AudioEncoding> audioEncoder{};
    std::shared_ptr<TextDecoding> textDecoder{};
    // When present (even empty), the text decoder's base filters, also of a supplied decoder.
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters{};
    std::shared_ptr<SegmentSeeking> segmentSeeker{};
    // Given to the engine as is; no detector is made when absent.
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector{};
    // The engine's log level becomes `logLevel` when verbose, else none (process-wide).
    bool verbose = false;
    LogLevel logLevel = LogLevel::info;
    std::optional<bool> prewarm{};
    // Absent: load exactly when `modelFolder` is present.
    std::optional<bool> load{};
    bool download = true;
    bool useBackgroundDownloadSession = false;
};

} // namespace ondrel
