#pragma once
// The engine's calls into the audio front end, kept in a file of their own so that the pipeline's
// other files need not include the front end's header.
#include "Ondrel/Audio/AudioInputConfig.h"
#include "Ondrel/Core/EngineExtensions.h"

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ondrel {

class AudioProcessing;

namespace PipelineAudio {

// A new built-in audio processor.
std::shared_ptr<AudioProcessing> makeAudioProcessor();
// `length` samples from `start`, zero-padded at the end, as the window the mel stage takes;
// absent when `start` lies outside the samples.
std::optional<std::any> padOrTrim(AudioProcessing& processor, const std::vector<float>& samples, int64_t start, int64_t length);
// The whole file (from 0 s) as 16 kHz mono samples. Throws the loader's WhisperError.
std::vector<float> loadAudioAsFloatArray(const std::string& path, const AudioInputConfig::ChannelMode& channelMode);
// At most the first `seconds` of the file, all channels summed. Throws the loader's WhisperError.
std::vector<float> loadAudioStart(const std::string& path, double seconds);
// Several whole files at once; one entry per path, in path order: the samples or the load error.
std::vector<std::variant<std::vector<float>, std::exception_ptr>> loadAudio(const std::vector<std::string>& paths,
                                                                             const AudioInputConfig::ChannelMode& channelMode);

} // namespace PipelineAudio
} // namespace ondrel
