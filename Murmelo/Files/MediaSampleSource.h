#pragma once
// The audio of any audio or video file FFmpeg reads (Platform/Media), decoded block by block, its
// channels averaged into one (as the live capture does, so a stereo file is not made louder) and
// resampled to 16 kHz by one converter whose filter runs on across blocks.
// Only the block being decoded is held: files of any length stream in bounded memory.
//
// Starting at sample n seeks the file's own track to the frame at n / 16000 s (frame-accurate,
// MP3's encoder delay taken into account by MediaFile), so a resumed file continues where the
// earlier run stopped.
#include "Murmelo/Files/FileSampleSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::media {
class MediaFile;
class AVAudioConverter;
class AVAudioPCMBuffer;
} // namespace platform::media

namespace murmelo {

class MediaSampleSource final : public FileSampleSource {
public:
    // Blocks of about one second.
    static constexpr uint32_t blockSamples = 16000;

    // A source already positioned at fromSample (16 kHz). Throws FileError "no-audio" for a file
    // without audio, "unsupported" when its audio has no decoder here or cannot be converted, and
    // platform::media::MediaError for a file that cannot be opened or read.
    static std::unique_ptr<MediaSampleSource> open(const std::string& path, int64_t fromSample);
    ~MediaSampleSource() override;

    // Throws the reader's MediaError when decoding fails, FileError "unreadable" when converting does.
    std::optional<std::vector<float>> next() override;
    void stop() override;

private:
    MediaSampleSource();
    std::shared_ptr<const platform::media::AVAudioPCMBuffer> readBlock();

    std::unique_ptr<platform::media::MediaFile> file_;
    std::unique_ptr<platform::media::AVAudioConverter> converter_;
    std::shared_ptr<platform::media::AVAudioPCMBuffer> planes_; // one read of the file's own channels
    std::shared_ptr<platform::media::AVAudioPCMBuffer> output_;
    uint32_t readFrames_ = 0;
    bool stopped_ = false;
    bool ended_ = false;
};

} // namespace murmelo
