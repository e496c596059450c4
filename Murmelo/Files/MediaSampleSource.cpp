#include "Murmelo/Files/MediaSampleSource.h"

#include "MurmeloCore/Files/FileJob.h"
#include "Platform/Media/AudioConverter.h"
#include "Platform/Media/AudioFormat.h"
#include "Platform/Media/MediaFile.h"

#include <cmath>

namespace murmelo {

using platform::media::AVAudioConverter;
using platform::media::AVAudioConverterInputStatus;
using platform::media::AVAudioConverterOutputStatus;
using platform::media::AVAudioFormat;
using platform::media::AVAudioFrameCount;
using platform::media::AVAudioPCMBuffer;
using platform::media::MediaError;
using platform::media::MediaFile;

namespace {

const AVAudioFormat& speechFormat() {
    static const AVAudioFormat format = *AVAudioFormat::standard(16000, 1);
    return format;
}

} // namespace

MediaSampleSource::MediaSampleSource() = default;
MediaSampleSource::~MediaSampleSource() = default;

std::unique_ptr<MediaSampleSource> MediaSampleSource::open(const std::string& path, int64_t fromSample) {
    std::unique_ptr<MediaSampleSource> source(new MediaSampleSource());
    try {
        source->file_ = MediaFile::open(path);
    } catch (const MediaError& error) {
        if (error.kind() == MediaError::Kind::noAudioTrack) throw FileError(FileError::Case::noAudio);
        if (error.kind() == MediaError::Kind::unsupportedCodec) throw FileError(FileError::Case::unsupported);
        throw;
    }
    MediaFile& file = *source->file_;
    const auto input = AVAudioFormat::standard(file.sampleRate(), file.channelCount());
    if (input) source->converter_ = AVAudioConverter::make(*input, speechFormat());
    if (!source->converter_) throw FileError(FileError::Case::unsupported);
    if (fromSample > 0) {
        const auto frame = static_cast<int64_t>(std::llround(static_cast<double>(fromSample) / 16000.0 * file.sampleRate()));
        // A start beyond the audio reads nothing.
        file.seek(std::min(frame, file.length()));
    }
    // Output blocks of about one input block each.
    const auto capacity = static_cast<AVAudioFrameCount>(
        std::max(1.0, std::ceil(16000.0 * blockFrames / std::max(1.0, file.sampleRate()))));
    source->output_ = AVAudioPCMBuffer::make(speechFormat(), capacity);
    if (!source->output_) throw FileError(FileError::Case::unreadable);
    return source;
}

std::shared_ptr<const AVAudioPCMBuffer> MediaSampleSource::readBlock() {
    MediaFile& file = *file_;
    auto block = AVAudioPCMBuffer::make(converter_->inputFormat(), blockFrames);
    if (!block) throw FileError(FileError::Case::unreadable);
    const uint32_t got = file.read(block->floatChannelData(), blockFrames);
    if (got == 0) return nullptr;
    block->setFrameLength(got);
    return block;
}

std::optional<std::vector<float>> MediaSampleSource::next() {
    if (stopped_ || ended_) return std::nullopt;
    std::string error;
    bool end = false;
    const auto status = converter_->convert(*output_, error, [&](AVAudioFrameCount, AVAudioConverterInputStatus& s) {
        auto block = end ? nullptr : readBlock();
        if (!block) end = true;
        s = block ? AVAudioConverterInputStatus::haveData : AVAudioConverterInputStatus::endOfStream;
        return block;
    });
    if (status == AVAudioConverterOutputStatus::error) throw FileError(FileError::Case::unreadable);
    if (status == AVAudioConverterOutputStatus::endOfStream) ended_ = true;
    const float* samples = output_->floatChannelData()[0];
    std::vector<float> out(samples, samples + output_->frameLength());
    if (out.empty() && ended_) return std::nullopt;
    return out;
}

void MediaSampleSource::stop() {
    if (stopped_) return;
    stopped_ = true;
    // Nothing decodes in the background: closing the file ends reading.
    file_.reset();
    converter_.reset();
}

} // namespace murmelo
