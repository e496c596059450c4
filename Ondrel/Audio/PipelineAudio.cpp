/*
 * Thin entry points that forward to AudioProcessor and adapt its results for the pipeline.
 * Failures of a single load are thrown, while the batch load reports them per path.
 */
#include "Ondrel/Audio/PipelineAudio.h"

#include "Ondrel/Audio/AudioProcessor.h"

namespace ondrel::PipelineAudio {

std::shared_ptr<AudioProcessing> makeAudioProcessor() { return std::make_shared<AudioProcessor>(); }

std::optional<std::any> padOrTrim(AudioProcessing& processor, const std::vector<float>& samples, int64_t start, int64_t length) {
    return processor.padOrTrim(samples, start, length);
}

std::vector<float> loadAudioAsFloatArray(const std::string& path, const AudioInputConfig::ChannelMode& channelMode) {
    // Starts at 0.0 with no end time, so the whole file is read.
    return AudioProcessor::loadAudioAsFloatArray(path, channelMode, 0.0, std::nullopt);
}

std::vector<float> loadAudioStart(const std::string& path, double seconds) {
    auto buffer = AudioProcessor::loadAudio(path, AudioInputConfig::ChannelMode::sumChannels(), 0.0, seconds);
    // A missing buffer becomes an exception here, so callers never receive an empty result in its
    // place.
    if (!buffer) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    return AudioProcessor::convertBufferToArray(*buffer, 1024);
}

std::vector<std::variant<std::vector<float>, std::exception_ptr>> loadAudio(const std::vector<std::string>& paths,
                                                                             const AudioInputConfig::ChannelMode& channelMode) {
    std::vector<std::variant<std::vector<float>, std::exception_ptr>> outcomes;
    // The reference lets each sample vector be moved out rather than copied.
    for (auto& loaded : AudioProcessor::loadAudio(paths, channelMode)) {
        if (auto* samples = std::get_if<std::vector<float>>(&loaded)) {
            outcomes.emplace_back(std::move(*samples));
        } else {
            // Wrapping the error keeps one failed path from hiding the others; callers can rethrow
            // it as a WhisperError.
            outcomes.emplace_back(std::make_exception_ptr(std::get<WhisperError>(loaded)));
        }
    }
    return outcomes;
}

} // namespace ondrel::PipelineAudio
