#pragma once
// What a media file holds, without decoding it: duration, audio and video streams, and whether its
// audio is encrypted or has no decoder here. Only the local file protocol is used: a path is never
// taken as a URL.
#include <optional>
#include <string>

namespace platform::media {

struct MediaProbeResult {
    bool opened = false;        // FFmpeg recognised the file and read its stream list
    double durationSec = 0;     // NaN when the file states none
    int audioTracks = 0;
    int videoTracks = 0;        // cover pictures do not count
    bool audioProtected = false; // an audio stream is encrypted or cannot be decoded here
};

// Never throws; a file FFmpeg cannot open gives `opened` false.
MediaProbeResult probeMedia(const std::string& path);

} // namespace platform::media
