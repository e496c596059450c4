/*
 * Streams a media file as 16 kHz mono blocks on demand. next() asks the converter for one output
 * block, the converter calls back for input, and readBlock() answers with the next averaged piece
 * of the file. The end travels the same way: an empty read gives a null block, the converter
 * reports the end of the stream, and ended_ makes later calls return nothing. open() prepares the
 * file, converter and buffers before a source is handed out.
 */
#include "Murmelo/Files/MediaSampleSource.h"

#include "MurmeloCore/Files/FileJob.h"
#include "Platform/Media/AudioConverter.h"
#include "Platform/Media/AudioFormat.h"
#include "Platform/Media/MediaFile.h"

#include <algorithm>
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
        // Only these two kinds become a FileError; other media errors pass through unchanged.
        if (error.kind() == MediaError::Kind::noAudioTrack) throw FileError(FileError::Case::noAudio);
        if (error.kind() == MediaError::Kind::unsupportedCodec) throw FileError(FileError::Case::unsupported);
        throw;
    }
    MediaFile& file = *source->file_;
    const auto input = AVAudioFormat::standard(file.sampleRate(), file.channelCount());
    const auto mono = AVAudioFormat::standard(file.sampleRate(), 1);
    // Either format can be absent. The converter then stays null and the next line throws, which
    // also guarantees that input holds a value when it is dereferenced below.
    if (input && mono) source->converter_ = AVAudioConverter::make(*mono, speechFormat());
    if (!source->converter_) throw FileError(FileError::Case::unsupported);
    // File frames that last as long as one output block, rounded up: at 44100 Hz, 44100 × 16000 /
    // 16000 = 44100. The clamp keeps at least one frame and a value that fits the cast.
    source->readFrames_ = static_cast<uint32_t>(std::clamp(std::ceil(file.sampleRate() * blockSamples / 16000.0), 1.0, 1e7));
    source->planes_ = AVAudioPCMBuffer::make(*input, source->readFrames_);
    if (fromSample > 0) {
        // Goes through seconds: sample 32000 is 2 s, which is frame 88200 at 44100 Hz.
        const auto frame = static_cast<int64_t>(std::llround(static_cast<double>(fromSample) / 16000.0 * file.sampleRate()));
        // A start beyond the audio reads nothing.
        file.seek(std::min(frame, file.length()));
    }
    source->output_ = AVAudioPCMBuffer::make(speechFormat(), blockSamples);
    if (!source->planes_ || !source->output_) throw FileError(FileError::Case::unreadable);
    return source;
}

std::shared_ptr<const AVAudioPCMBuffer> MediaSampleSource::readBlock() {
    const uint32_t got = file_->read(planes_->floatChannelData(), readFrames_);
    if (got == 0) return nullptr;
    // The converter gets a new block for each read, while planes_ is overwritten by the next one.
    auto block = AVAudioPCMBuffer::make(converter_->inputFormat(), got);
    if (!block) throw FileError(FileError::Case::unreadable);
    block->setFrameLength(got);
    const uint32_t channels = planes_->format().channelCount();
    const float* const* in = planes_->floatChannelData();
    float* out = block->floatChannelData()[0];
    // Dividing by the channel count keeps the level: 0.5 and 0.3 average to 0.4.
    const float scale = 1.0f / static_cast<float>(channels);
    for (uint32_t i = 0; i < got; ++i) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c) sum += in[c][i];
        out[i] = sum * scale;
    }
    return block;
}

std::optional<std::vector<float>> MediaSampleSource::next() {
    if (stopped_ || ended_) return std::nullopt;
    std::string error;
    bool end = false;
    const auto status = converter_->convert(*output_, error, [&](AVAudioFrameCount, AVAudioConverterInputStatus& s) {
        // Once a read comes back empty, end stops further reads within this convert call.
        auto block = end ? nullptr : readBlock();
        if (!block) end = true;
        s = block ? AVAudioConverterInputStatus::haveData : AVAudioConverterInputStatus::endOfStream;
        return block;
    });
    if (status == AVAudioConverterOutputStatus::error) throw FileError(FileError::Case::unreadable);
    // Follows the converter's status, not the file's, so samples delivered together with the end
    // are still returned below.
    if (status == AVAudioConverterOutputStatus::endOfStream) ended_ = true;
    const float* samples = output_->floatChannelData()[0];
    std::vector<float> out(samples, samples + output_->frameLength());
    // A last block with samples is returned even though ended_ is set; the following call then
    // reports the end. An empty vector before that does not mean the audio is over.
    if (out.empty() && ended_) return std::nullopt;
    return out;
}

void MediaSampleSource::stop() {
    // stopped_ stays set, so a later next() returns before it touches the released file and
    // converter.
    if (stopped_) return;
    stopped_ = true;
    // Nothing decodes in the background: closing the file ends reading.
    file_.reset();
    converter_.reset();
}

} // namespace murmelo
