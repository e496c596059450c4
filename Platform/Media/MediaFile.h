#pragma once
// A media file's audio, decoded with FFmpeg: open any audio or video file, list its audio
// tracks, pick one, read it as planar 32-bit float at the track's own rate and channel count,
// and seek to any frame (frame-accurate: the decoder is positioned a little before the target
// and the frames before it are decoded and dropped).
//
// Thread contract: one MediaFile is used by one thread at a time; different files are
// independent. Reads block while FFmpeg decodes.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::media {

class MediaError : public std::runtime_error {
public:
    enum class Kind { cannotOpen, noAudioTrack, unsupportedCodec, readFailed, truncated, invalidArgument, conversionFailed };
    MediaError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct AudioTrack {
    int streamIndex = -1;
    std::string codec;
    double sampleRate = 0;
    uint32_t channelCount = 0;
    double duration = 0;   // seconds; 0 when the file does not say
    bool isDefault = false; // the container marks it as the track to play
};

class MediaFile {
public:
    // Opens the file and selects its best audio track. Throws MediaError: cannotOpen (missing,
    // unreadable or not a media file), noAudioTrack, unsupportedCodec.
    static std::unique_ptr<MediaFile> open(const std::string& path);
    ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    const std::string& path() const;
    // The whole file's duration in seconds (longest stream); 0 when unknown.
    double duration() const;
    const std::vector<AudioTrack>& audioTracks() const;
    // Index into audioTracks() of the selected track.
    size_t selectedTrack() const;
    // Switches to another audio track and rewinds to frame 0. Throws MediaError.
    void selectAudioTrack(size_t index);

    double sampleRate() const;
    uint32_t channelCount() const;
    // Frames of the selected track at its own rate: from the container's stated duration, or
    // counted from the packets when the container only estimates it.
    int64_t length() const;
    // The next frame read() delivers.
    int64_t position() const;
    // Frame-accurate seek within [0, length()]. Throws MediaError.
    void seek(int64_t frame);
    // Decodes up to maxFrames frames into channelCount() planes; fewer only at the end of the
    // track (0 after the end). Never delivers frames past length(). Throws MediaError readFailed
    // on a decoding error and truncated when the data ends well before the stated length.
    uint32_t read(float* const* planes, uint32_t maxFrames);

private:
    MediaFile();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::media
