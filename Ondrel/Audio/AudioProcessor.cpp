#include "Ondrel/Audio/AudioProcessor.h"

#include "Ondrel/Core/Constants.h"
#include "Ondrel/Audio/EnergyVAD.h"
#include "Platform/Accelerate/Vector.h"
#include "Platform/Audio/AudioHardware.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Media/AudioConverter.h"
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/MediaFile.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

namespace ondrel {

using platform::media::AVAudioConverter;
using platform::media::AVAudioConverterInputStatus;
using platform::media::AVAudioConverterOutputStatus;
using platform::media::AVAudioFile;
using platform::media::AVAudioFormat;
using platform::media::MediaError;
using quarnel::Logging;
namespace vec = platform::accelerate;

namespace {

std::string fixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::unique_ptr<AVAudioFile> openFile(const std::string& path) {
    if (!pathExists(path)) throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    try {
        return std::make_unique<AVAudioFile>(path);
    } catch (const MediaError& e) {
        throw WhisperError::loadAudioFailed(e.what());
    }
}

// What went wrong in the chunked resampler, for the caller's error.
struct ResampleFailure {
    std::string readError; // set when reading the file failed
};

AVAudioPCMBufferPtr resampleFile(AVAudioFile& file, double toSampleRate, uint32_t channelCount,
                                 const AudioInputConfig::ChannelMode& channelMode, std::optional<uint32_t> frameCount,
                                 uint32_t maxReadFrameSize, ResampleFailure* failure) {
    const double inputRate = file.fileFormat().sampleRate();
    const int64_t start = file.framePosition();
    const int64_t count = frameCount ? static_cast<int64_t>(*frameCount) : file.length();
    const int64_t end = std::min(file.length() + 1, start + count);
    auto outputFormat = AVAudioFormat::standard(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    Logging::debug("Resampling", fixed2(static_cast<double>(count) / inputRate), "seconds of audio");
    const double capacity = (static_cast<double>(count) / inputRate) * outputFormat->sampleRate();
    AVAudioPCMBufferPtr output;
    if (capacity >= 0 && capacity <= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        output = AVAudioPCMBuffer::make(*outputFormat, static_cast<uint32_t>(capacity));
    if (!output) {
        Logging::error("Failed to create output buffer");
        return nullptr;
    }
    if (maxReadFrameSize == 0) maxReadFrameSize = Constants::defaultAudioReadFrameSize;
    auto readBuffer = AVAudioPCMBuffer::make(file.processingFormat(), maxReadFrameSize);
    if (!readBuffer) {
        Logging::error("Failed to create output buffer");
        return nullptr;
    }
    if (start >= end) return output;
    while (true) {
        const int64_t pos = file.framePosition();
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxReadFrameSize));
        Logging::debug("Resampling", fixed2(static_cast<double>(pos) / inputRate) + "s -",
                       fixed2(static_cast<double>(pos + n) / inputRate) + "s");
        try {
            file.read(*readBuffer, n);
        } catch (const MediaError& e) {
            Logging::error("Error reading audio file:", e.what());
            if (failure) failure->readError = e.what();
            return nullptr;
        }
        auto mono = AudioProcessor::convertToMono(readBuffer, channelMode);
        if (!mono) {
            Logging::error("Failed to process audio channels");
            return nullptr;
        }
        auto resampled = AudioProcessor::resampleAudio(mono, outputFormat->sampleRate(), outputFormat->channelCount());
        if (!resampled) {
            Logging::error("Failed to resample audio chunk");
            return nullptr;
        }
        if (!appendContents(*output, *resampled, 0, resampled->frameLength())) {
            Logging::error("Failed to append audio chunk");
            return nullptr;
        }
        // A read that came back short has reached the end of the audio.
        if (pos + n >= end || readBuffer->frameLength() < n) return output;
    }
}

} // namespace

// ---- windows and energy

std::optional<platform::ml::MLMultiArray> AudioProcessing::padOrTrimAudio(const std::vector<float>& fromArray,
                                                                         int64_t startAt, int64_t toLength, bool) {
    const int64_t count = static_cast<int64_t>(fromArray.size());
    if (startAt < 0 || startAt >= count || toLength < 1) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    const int64_t end = std::min(startAt + std::min(toLength, count), count);
    const auto n = static_cast<size_t>(end - startAt);
    std::optional<platform::ml::MLMultiArray> window;
    try {
        window.emplace(platform::ml::MLShape{toLength}, platform::ml::MLMultiArrayDataType::float32);
    } catch (const std::exception& e) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    float* out = window->data<float>();
    vec::copy(fromArray.data() + startAt, out, n);
    vec::clear(out + n, static_cast<size_t>(toLength) - n);
    return window;
}

std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard lock(mutex_);
    return audioSamples_;
}
void AudioProcessor::setAudioSamples(std::vector<float> samples) {
    std::lock_guard lock(mutex_);
    audioSamples_ = std::move(samples);
}
std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(mutex_);
    return audioEnergy_;
}
void AudioProcessor::setAudioEnergy(std::vector<AudioEnergy> energy) {
    std::lock_guard lock(mutex_);
    audioEnergy_ = std::move(energy);
}
int AudioProcessor::relativeEnergyWindow() const {
    std::lock_guard lock(mutex_);
    return relativeEnergyWindow_;
}
void AudioProcessor::setRelativeEnergyWindow(int window) {
    std::lock_guard lock(mutex_);
    relativeEnergyWindow_ = window;
}

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(mutex_);
    std::vector<float> rel;
    rel.reserve(audioEnergy_.size());
    for (const auto& e : audioEnergy_) rel.push_back(e.rel);
    return rel;
}

void AudioProcessor::purgeAudioSamples(int64_t keepingLast) {
    std::lock_guard lock(mutex_);
    const auto count = static_cast<int64_t>(audioSamples_.size());
    if (keepingLast < 0 || keepingLast >= count) return;
    audioSamples_.erase(audioSamples_.begin(), audioSamples_.begin() + (count - keepingLast));
}

std::optional<AudioProcessorOutputType> AudioProcessor::padOrTrim(const std::vector<float>& fromArray, int64_t startAt,
                                                                  int64_t toLength) {
    auto window = padOrTrimAudio(fromArray, startAt, toLength, false);
    if (!window) return std::nullopt;
    return AudioProcessorOutputType(std::move(*window));
}

float AudioProcessor::calculateAverageEnergy(const std::vector<float>& signal) {
    return vec::rms(signal.data(), signal.size());
}

AudioEnergy AudioProcessor::calculateEnergy(const std::vector<float>& signal) {
    return AudioEnergy{0, vec::rms(signal.data(), signal.size()), vec::maxMagnitude(signal.data(), signal.size()),
                       vec::minMagnitude(signal.data(), signal.size())};
}

float AudioProcessor::calculateRelativeEnergy(const std::vector<float>& signal, std::optional<float> reference) {
    const float signalDb = 20.0f * std::log10(vec::rms(signal.data(), signal.size()));
    const float ref = reference ? std::max(*reference, 1e-8f) : 0.001f;
    const float refDb = 20.0f * std::log10(ref);
    float rel = (signalDb - refDb) / (0.0f - refDb);
    if (rel > 1.0f) rel = 1.0f;
    if (!(rel >= 0.0f)) rel = 0.0f;
    return rel;
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(const std::vector<float>& signal, int64_t chunkCount,
                                                                 int64_t frameLengthSamples, int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
    const auto count = static_cast<int64_t>(signal.size());
    std::vector<bool> decisions;
    decisions.reserve(static_cast<size_t>(std::max<int64_t>(0, chunkCount)));
    for (int64_t i = 0; i < chunkCount; ++i) {
        const int64_t start = std::min(count, i * frameLengthSamples);
        const int64_t end = std::min(count, start + frameLengthSamples + frameOverlapSamples);
        const float energy = vec::rms(signal.data() + start, static_cast<size_t>(end - start));
        decisions.push_back(energy > energyThreshold);
    }
    return decisions;
}

bool AudioProcessor::isVoiceDetected(const std::vector<float>& energy, float nextBufferInSeconds, float silenceThreshold) {
    const float steps = nextBufferInSeconds / 0.1f;
    const auto total = static_cast<int64_t>(energy.size());
    const int64_t recentCount = !(steps >= 1.0f) ? 0 : steps >= static_cast<float>(total) ? total : static_cast<int64_t>(steps);
    const auto recent = energy.end() - recentCount;
    const int64_t considered = std::min(recentCount, std::max<int64_t>(recentCount - 10, 10));
    return std::any_of(recent, recent + considered, [&](float e) { return e > silenceThreshold; });
}

std::vector<VoiceActivityDetector::ActiveChunk> AudioProcessor::calculateNonSilentChunks(const std::vector<float>& signal) {
    return EnergyVAD(16000, 0.1f, 0.0f, 0.02f).calculateActiveChunks(signal);
}

// ---- devices

std::vector<AudioDevice> AudioProcessor::getAudioDevices() {
    auto hardware = platform::audio::makePulseAudioHardware();
    return getAudioDevices(*hardware);
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices(platform::audio::AudioHardware& hardware) {
    using Status = platform::audio::AudioHardware::Status;
    std::vector<uint32_t> ids;
    switch (hardware.devices(ids)) {
    case Status::countFailed:
        Logging::error("Error: Unable to get the number of audio devices.");
        return {};
    case Status::listFailed:
        Logging::error("Error: Unable to get the audio device IDs.");
        return {};
    case Status::ok:
        break;
    }
    std::vector<AudioDevice> devices;
    for (uint32_t id : ids) {
        std::string name = hardware.deviceName(id).value_or("");
        auto streams = hardware.inputStreamChannels(id);
        if (!streams) continue;
        uint64_t channels = 0;
        for (uint32_t c : *streams) channels += c;
        if (channels >= 1) devices.push_back(AudioDevice{id, std::move(name)});
    }
    return devices;
}

// ---- files

AVAudioPCMBufferPtr AudioProcessor::loadAudio(const std::string& path, const ChannelMode& channelMode,
                                              std::optional<double> startTime, std::optional<double> endTime,
                                              std::optional<uint32_t> maxReadFrameSize) {
    auto file = openFile(path);
    return loadAudio(*file, channelMode, startTime, endTime, maxReadFrameSize);
}

AVAudioPCMBufferPtr AudioProcessor::loadAudio(AVAudioFile& file, const ChannelMode& channelMode,
                                              std::optional<double> startTime, std::optional<double> endTime,
                                              std::optional<uint32_t> maxReadFrameSize) {
    constexpr double maxFrames = static_cast<double>(std::numeric_limits<uint32_t>::max());
    const double rate = file.fileFormat().sampleRate();
    const uint32_t channels = file.fileFormat().channelCount();
    const int64_t length = file.length();
    if (length < 0 || static_cast<double>(length) > maxFrames)
        throw WhisperError::loadAudioFailed("Audio file is too long: " + std::to_string(length) + " frames");
    const double startSeconds = startTime.value_or(0);
    const double startProduct = startSeconds * rate;
    if (!std::isfinite(startProduct) || startProduct < 0 || startProduct > static_cast<double>(length))
        throw WhisperError::loadAudioFailed("Start time " + platform::foundation::shortestText(startSeconds) +
                                            " s lies outside the audio");
    const int64_t startFrame = static_cast<int64_t>(startProduct);
    int64_t endFrame = length;
    if (endTime) {
        const double endProduct = rate * *endTime;
        if (std::isfinite(endProduct)) endFrame = std::min<int64_t>(length, static_cast<int64_t>(std::max(0.0, endProduct)));
    }
    const int64_t frameCount = endFrame - startFrame;
    if (frameCount < 0 || static_cast<double>(frameCount) > maxFrames)
        throw WhisperError::loadAudioFailed("Invalid audio range: end before start");
    try {
        file.setFramePosition(startFrame);
    } catch (const MediaError& e) {
        throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + e.what());
    }

    AVAudioPCMBufferPtr buffer;
    if (rate == 16000.0 && channels == 1) {
        buffer = AVAudioPCMBuffer::make(file.processingFormat(), static_cast<uint32_t>(frameCount));
        if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
        try {
            file.read(*buffer, static_cast<uint32_t>(frameCount));
        } catch (const MediaError& e) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + e.what());
        }
    } else {
        ResampleFailure failure;
        buffer = resampleFile(file, 16000.0, 1, channelMode, static_cast<uint32_t>(frameCount),
                              maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize), &failure);
        if (!buffer) {
            // The reader's reason is the clearer message when reading was what failed.
            if (!failure.readError.empty())
                throw WhisperError::loadAudioFailed("Failed to read audio file: " + failure.readError);
            throw WhisperError::loadAudioFailed("Failed to process audio buffer");
        }
    }
    using platform::foundation::shortestText;
    Logging::debug("Audio source details - Sample Rate: " + shortestText(rate) + " Hz, Channel Count: " +
                   std::to_string(channels) + ", Frame Length: " + std::to_string(length) +
                   ", Duration: " + shortestText(static_cast<double>(length) / rate) + "s");
    Logging::debug("Audio buffer details - Sample Rate: " + shortestText(buffer->format().sampleRate()) +
                   " Hz, Channel Count: " + std::to_string(buffer->format().channelCount()) + ", Frame Length: " +
                   std::to_string(buffer->frameLength()) +
                   ", Duration: " + shortestText(static_cast<double>(buffer->frameLength()) / rate) + "s");
    Logging::logCurrentMemoryUsage("After loadAudio function");
    return buffer;
}

AVAudioPCMBufferPtr AudioProcessor::resampleAudio(AVAudioFile& file, double toSampleRate, uint32_t channelCount,
                                                  const ChannelMode& channelMode, std::optional<uint32_t> frameCount,
                                                  uint32_t maxReadFrameSize) {
    return resampleFile(file, toSampleRate, channelCount, channelMode, frameCount, maxReadFrameSize, nullptr);
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& path, const ChannelMode& channelMode,
                                                         std::optional<double> startTime, std::optional<double> endTime) {
    auto file = openFile(path);
    const double duration = static_cast<double>(file->length()) / file->fileFormat().sampleRate();
    double s = startTime.value_or(0);
    const double e = std::min(duration, endTime.value_or(duration));
    std::vector<float> result;
    while (s < e) {
        const double pieceEnd = std::min(e, s + 600.0);
        auto piece = loadAudio(*file, channelMode, s, pieceEnd);
        auto floats = convertBufferToArray(*piece, 1024);
        result.insert(result.end(), floats.begin(), floats.end());
        s = pieceEnd;
    }
    return result;
}

std::vector<AudioLoadResult> AudioProcessor::loadAudio(const std::vector<std::string>& paths,
                                                       const ChannelMode& channelMode) {
    std::vector<AudioLoadResult> results;
    if (paths.empty()) return results;
    const size_t threads = std::min<size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::future<AudioLoadResult>> pending;
    {
        platform::dispatch::WorkerPool pool(threads, "mrm.audio.load");
        for (const auto& path : paths) {
            pending.push_back(pool.submit([path, channelMode]() -> AudioLoadResult {
                try {
                    return loadAudioAsFloatArray(path, channelMode, 0.0, std::nullopt);
                } catch (const WhisperError& e) {
                    return e;
                } catch (const std::exception& e) {
                    return WhisperError::loadAudioFailed(e.what());
                }
            }));
        }
    }
    for (auto& f : pending) results.push_back(f.get());
    return results;
}

std::future<AVAudioPCMBufferPtr> AudioProcessor::loadAudioAsync(const std::string& path) {
    return std::async(std::launch::async, [path] {
        return loadAudio(path, ChannelMode::sumChannels(), 0.0, std::nullopt, std::nullopt);
    });
}

// ---- buffers

AVAudioPCMBufferPtr AudioProcessor::convertToMono(const AVAudioPCMBufferPtr& buffer, const ChannelMode& mode) {
    const uint32_t channelCount = buffer->format().channelCount();
    if (channelCount < 2) return buffer;
    const float* const* data = buffer->floatChannelData();
    if (!data || buffer->format().isInterleaved()) {
        Logging::error("Buffer did not contain floatChannelData.");
        return nullptr;
    }
    auto format = AVAudioFormat::make(platform::media::AVAudioCommonFormat::pcmFormatFloat32,
                                      buffer->format().sampleRate(), 1, false);
    if (!format) {
        Logging::error("Failed to create AVAudioFormat object.");
        return nullptr;
    }
    auto mono = AVAudioPCMBuffer::make(*format, buffer->frameCapacity());
    if (!mono) {
        Logging::error("Failed to create mono buffer.");
        return nullptr;
    }
    const size_t n = buffer->frameLength();
    mono->setFrameLength(buffer->frameLength());
    float* out = mono->floatChannelData()[0];
    vec::clear(out, n);

    if (mode.kind() == ChannelMode::Case::specificChannel) {
        const int i = mode.channel();
        const uint32_t channel = (i >= 0 && static_cast<uint32_t>(i) < channelCount) ? static_cast<uint32_t>(i) : 0;
        vec::copy(data[channel], out, n);
        return mono;
    }
    std::vector<uint32_t> chosen;
    const auto& list = mode.channels();
    if (!list || list->empty()) {
        for (uint32_t c = 0; c < channelCount; ++c) chosen.push_back(c);
    } else {
        for (int c : *list)
            if (c >= 0 && static_cast<uint32_t>(c) < channelCount) chosen.push_back(static_cast<uint32_t>(c));
        if (chosen.empty()) {
            vec::copy(data[0], out, n);
            Logging::debug("No valid channel indices provided, defaulting to first channel");
            return mono;
        }
    }
    float maxPeak = 0;
    for (uint32_t c : chosen) maxPeak = std::max(maxPeak, vec::maxMagnitude(data[c], n));
    for (uint32_t c : chosen) vec::add(data[c], out, n);
    const float sumPeak = vec::maxMagnitude(out, n);
    const float scale = maxPeak / (sumPeak <= 1e-4f ? 1e-4f : sumPeak);
    vec::scale(out, scale, n);
    return mono;
}

AVAudioPCMBufferPtr AudioProcessor::resampleAudio(const AVAudioPCMBufferPtr& buffer, double toSampleRate,
                                                  uint32_t channelCount) {
    auto outputFormat = AVAudioFormat::standard(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    auto converter = AVAudioConverter::make(buffer->format(), *outputFormat);
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return nullptr;
    }
    try {
        return resampleBuffer(buffer, *converter);
    } catch (const WhisperError& e) {
        Logging::error("Failed to resample buffer: " + e.message());
        return nullptr;
    }
}

AVAudioPCMBufferPtr AudioProcessor::resampleBuffer(const AVAudioPCMBufferPtr& buffer, AVAudioConverter& converter) {
    double capacity = converter.outputFormat().sampleRate() * static_cast<double>(buffer->frameLength()) /
                      converter.inputFormat().sampleRate();
    if (capacity != std::floor(capacity)) {
        const double rounded = std::max(1.0, std::nearbyint(capacity));
        Logging::debug("Rounding buffer frame capacity from", capacity, "to", rounded, "to better fit new sample rate");
        capacity = rounded;
    }
    AVAudioPCMBufferPtr converted;
    if (capacity <= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        converted = AVAudioPCMBuffer::make(converter.outputFormat(), static_cast<uint32_t>(capacity));
    if (!converted) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");

    // The input is handed over once; after that the stream has ended, so the converter drains
    // what its filter still holds instead of being fed the same audio again.
    bool handedOver = false;
    std::string error;
    auto status = converter.convert(*converted, error,
                                    [&](uint32_t, AVAudioConverterInputStatus& inputStatus) -> std::shared_ptr<const AVAudioPCMBuffer> {
                                        if (handedOver || buffer->frameLength() == 0) {
                                            inputStatus = AVAudioConverterInputStatus::endOfStream;
                                            return nullptr;
                                        }
                                        handedOver = true;
                                        inputStatus = AVAudioConverterInputStatus::haveData;
                                        return buffer;
                                    });
    if (status == AVAudioConverterOutputStatus::error && !error.empty())
        throw WhisperError::audioProcessingFailed("Error converting audio: " + error);
    return converted;
}

std::vector<float> AudioProcessor::convertBufferToArray(AVAudioPCMBuffer& buffer, int chunkSize) {
    float* const* data = buffer.floatChannelData();
    if (!data) return {};
    const size_t length = buffer.frameLength();
    const size_t step = chunkSize > 0 ? static_cast<size_t>(chunkSize) : length;
    std::vector<float> result;
    result.reserve(length);
    for (size_t offset = 0; offset < length; offset += step) {
        const size_t n = std::min(step, length - offset);
        result.insert(result.end(), data[0] + offset, data[0] + offset + n);
        vec::clear(data[0] + offset, n);
    }
    return result;
}

bool appendContents(AVAudioPCMBuffer& destination, const AVAudioPCMBuffer& source, int64_t startingFrame,
                    uint32_t frameCount) {
    using Result = AVAudioPCMBuffer::AppendResult;
    switch (destination.appendContents(source, startingFrame, frameCount)) {
    case Result::formatMismatch:
        Logging::debug("Format mismatch");
        return false;
    case Result::insufficientAudio:
        Logging::error("Insufficient audio in buffer");
        return false;
    case Result::noFloatData:
        Logging::error("Failed to access float channel data");
        return false;
    case Result::appendedCut:
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        return true;
    case Result::appended:
        return true;
    }
    return false;
}

} // namespace ondrel
