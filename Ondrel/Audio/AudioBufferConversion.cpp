/*
 * Hands the sample work on PCM buffers to the media layer and turns its outcomes into results
 * callers can test. Channel mixing and the outer resampling call log a failure and return null,
 * while the inner resampling step throws WhisperError, which the outer one catches. Callers of the
 * first two must check the pointer before use. The copy to a float vector changes its input,
 * because it zeroes the samples it has read.
 */
#include "Ondrel/Audio/AudioBufferConversion.h"

#include "Ondrel/Core/WhisperError.h"
#include "Platform/Accelerate/Vector.h"
#include "Platform/Media/AudioConverter.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>

namespace ondrel {

using platform::media::AVAudioConverter;
using platform::media::AVAudioFormat;
using quarnel::Logging;

// An absent channel list is passed on as an empty one, so the mixer cannot tell the two apart.
platform::media::ChannelMix channelMixOf(const AudioInputConfig::ChannelMode& mode) {
    using platform::media::ChannelMix;
    if (mode.kind() == AudioInputConfig::ChannelMode::Case::specificChannel) return ChannelMix::channel(mode.channel());
    return ChannelMix::sum(mode.channels().value_or(std::vector<int>{}));
}

AVAudioPCMBufferPtr AudioBufferConversion::convertToMono(const AVAudioPCMBufferPtr& buffer, const ChannelMode& mode) {
    const uint32_t channelCount = buffer->format().channelCount();
    // This return comes before the float and layout checks, so a mono buffer passes in whatever
    // sample format it has, and the caller shares it with the result.
    if (channelCount < 2) return buffer;
    const float* const* data = buffer->floatChannelData();
    // The mixer is given one pointer per channel, so interleaved samples are refused here, with
    // the same message as absent float data.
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
    // Capacity and valid length are carried over separately: a source with room for 4096 frames
    // and 1000 filled gives a mono buffer with the same two numbers.
    mono->setFrameLength(buffer->frameLength());
    if (platform::media::mixToMono(data, channelCount, buffer->frameLength(), channelMixOf(mode),
                                   mono->floatChannelData()[0]) == platform::media::MixResult::tookFirstChannel)
        Logging::debug("No valid channel indices provided, defaulting to first channel");
    return mono;
}

AVAudioPCMBufferPtr AudioBufferConversion::resampleAudio(const AVAudioPCMBufferPtr& buffer, double toSampleRate,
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
    // Only WhisperError becomes null here; an exception of another type passes through to the
    // caller.
    try {
        return resampleBuffer(buffer, *converter);
    } catch (const WhisperError& e) {
        Logging::error("Failed to resample buffer: " + e.message());
        return nullptr;
    }
}

AVAudioPCMBufferPtr AudioBufferConversion::resampleBuffer(const AVAudioPCMBufferPtr& buffer, AVAudioConverter& converter) {
    // The exact size and the capacity serve the debug line alone and are not passed to the
    // converter. For 1000 frames from 48000 Hz to 16000 Hz the exact value is 333.33, which no
    // whole frame count matches, so the line is logged.
    const double exact = converter.outputFormat().sampleRate() * static_cast<double>(buffer->frameLength()) /
                         converter.inputFormat().sampleRate();
    const double capacity = converter.outputCapacity(buffer->frameLength());
    if (capacity != exact)
        Logging::debug("Rounding buffer frame capacity from", exact, "to", capacity, "to better fit new sample rate");
    std::string error;
    auto converted = converter.convertWhole(buffer, error);
    if (converted) return converted;
    // Empty error text is what separates a missing output buffer from a conversion that reported a
    // reason.
    if (error.empty()) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    throw WhisperError::audioProcessingFailed("Error converting audio: " + error);
}

std::vector<float> AudioBufferConversion::convertBufferToArray(AVAudioPCMBuffer& buffer, int chunkSize) {
    float* const* data = buffer.floatChannelData();
    if (!data) return {};
    const size_t length = buffer.frameLength();
    // A chunk size of zero or less means one chunk of the full length. With no frames the step
    // becomes 0 as well, but then the loop below never runs.
    const size_t step = chunkSize > 0 ? static_cast<size_t>(chunkSize) : length;
    std::vector<float> result;
    result.reserve(length);
    // With 2500 frames and a chunk size of 1024 the chunks hold 1024, 1024 and 452 frames.
    for (size_t offset = 0; offset < length; offset += step) {
        const size_t n = std::min(step, length - offset);
        result.insert(result.end(), data[0] + offset, data[0] + offset + n);
        // Clearing must follow the copy. A second call on the same buffer returns zeros, and
        // channels after the first keep their samples.
        platform::accelerate::clear(data[0] + offset, n);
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
    // A shortened append still counts as success, so the return value does not tell the caller
    // that frames were dropped.
    case Result::appendedCut:
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        return true;
    case Result::appended:
        return true;
    }
    return false;
}

} // namespace ondrel
