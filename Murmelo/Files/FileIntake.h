#pragma once
// Whether a dropped or opened file can be transcribed, and what the file queue must know about it.
// The quick checks look at file-system metadata and the name-based content type only; `inspect`
// reads the fingerprint's edges and probes the media. Symbolic links are resolved first, so a
// link to a media file is taken as that file; a link to a folder or a device is refused.
#include "MurmeloCore/Files/FileJob.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

// Reads a regular file's size, modification time and edges and returns its fingerprint. `name`
// (the name the file had when dropped) wins over the path's last component. Throws
// FileFingerprint::Failure for anything but a regular file (a symbolic link included, which is
// never followed), std::system_error when the file cannot be read. A FIFO or device is never opened.
std::string fileFingerprint(const std::string& path, const std::optional<std::string>& name = std::nullopt);

namespace FileIntake {

struct Info {
    std::string url; // the file's path, links resolved
    std::string name;
    std::string ext;
    std::int64_t bytes = 0;
    std::chrono::system_clock::time_point mtime{};
    double durationSec = 0;
    bool video = false;
    std::string fingerprint;

    friend bool operator==(const Info&, const Info&) = default;
};

struct Verdict {
    std::vector<std::string> supported;
    std::vector<std::string> unsupported;
};

// A "file://" URI becomes its path, a plain path stays; none for any other URI.
std::optional<std::string> pathURL(const std::string& url);

// Audio or video by the name's content type, and not a folder or a special file. Reads no content.
bool isSupported(const std::string& url);
Verdict quickCheck(const std::vector<std::string>& urls);
// No file on Linux waits to be downloaded before it can be read.
bool needsDownload(const std::string& url);

// Throws FileError, or the fingerprint's errors (reported by the queue as unreadable).
Info inspect(const std::string& url);

// The file error the queue reports for what `inspect` threw.
FileError reportedError(std::exception_ptr error);

} // namespace FileIntake

} // namespace murmelo
