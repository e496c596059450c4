/*
 * Presents an opened MediaFile as a source of float buffers. Length, position and seeking are
 * passed straight on, while read() checks the buffer's format before the decoder writes into its
 * planes. Both formats are taken once, at construction.
 */
#include "Platform/Media/AudioFile.h"

#include "Platform/Media/MediaFile.h"

namespace platform::media {
namespace {

AVAudioFormat formatOf(const MediaFile& file) {
    auto format = AVAudioFormat::standard(file.sampleRate(), file.channelCount());
    if (!format) throw MediaError(MediaError::Kind::unsupportedCodec, "Unusable audio format in " + file.path());
    return *format;
}

} // namespace

AVAudioFile::AVAudioFile(const std::string& path) : AVAudioFile(MediaFile::open(path)) {}

// Relies on file_ being declared before the formats, since formatOf() reads through it.
AVAudioFile::AVAudioFile(std::unique_ptr<MediaFile> file)
    : file_(std::move(file)), fileFormat_(formatOf(*file_)), processingFormat_(fileFormat_) {}

AVAudioFile::~AVAudioFile() = default;

AVAudioFramePosition AVAudioFile::length() const { return file_->length(); }
AVAudioFramePosition AVAudioFile::framePosition() const { return file_->position(); }
void AVAudioFile::setFramePosition(AVAudioFramePosition position) { file_->seek(position); }

void AVAudioFile::read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frameCount) {
    if (!(buffer.format() == processingFormat_) || !buffer.floatChannelData())
        throw MediaError(MediaError::Kind::invalidArgument, "The buffer is not in the file's processing format");
    AVAudioFrameCount wanted = frameCount < buffer.frameCapacity() ? frameCount : buffer.frameCapacity();
    // Emptied first so that a read that throws leaves no frames marked as valid.
    buffer.setFrameLength(0);
    AVAudioFrameCount got = file_->read(buffer.floatChannelData(), wanted);
    buffer.setFrameLength(got);
}

} // namespace platform::media
