#pragma once
// An audio file opened for reading, delivering 32-bit float non-interleaved buffers at the file's
// own rate and channel count (the selected audio track of any media file).
#include "Platform/Media/AudioFormat.h"

#include <memory>
#include <string>

namespace platform::media {

class MediaFile;

class AVAudioFile {
public:
    // Throws MediaError (see MediaFile::open).
    explicit AVAudioFile(const std::string& path);
    explicit AVAudioFile(std::unique_ptr<MediaFile> file);
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    // The stored audio's rate and channel count.
    const AVAudioFormat& fileFormat() const { return fileFormat_; }
    // What read() delivers: 32-bit float, non-interleaved, the file's rate and channels.
    const AVAudioFormat& processingFormat() const { return processingFormat_; }
    AVAudioFramePosition length() const;
    AVAudioFramePosition framePosition() const;
    // Throws MediaError for a position outside [0, length()].
    void setFramePosition(AVAudioFramePosition position);
    // Reads up to frameCount frames (at most the buffer's capacity) into the buffer, sets its
    // frame length to what was read and advances the position. The buffer must be in the
    // processing format. Throws MediaError.
    void read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frameCount);

    MediaFile& media() { return *file_; }

private:
    std::unique_ptr<MediaFile> file_;
    AVAudioFormat fileFormat_;
    AVAudioFormat processingFormat_;
};

} // namespace platform::media
