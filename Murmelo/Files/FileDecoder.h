#pragma once
// What decodes one window of a file: the one interface that the local decoder (LocalFileDecoder,
// the shared speech pipeline under the decode lock) and the cloud decoder implement, and that the
// FileTranscriber calls window by window.
//
// decode() gets the window's 16 kHz mono samples (already raised in level when the window was
// quiet) and the user's language codes (never empty), blocks its caller (the transcriber's worker
// thread) while it works, and answers the window's language with the recognised segments, their
// times in seconds from the window's first sample. Besides any error of its own (which the
// transcriber counts as a failed window) it may throw:
//   - FileStop: the file cannot go on (offline, the cloud refused it); the transcriber ends the
//     file at once with that error.
//   - RecognitionChanged: the recognition chosen in the settings no longer matches this decoder;
//     the transcriber pauses the file so that its owner restarts it with the right decoder.
#include "MurmeloCore/Files/FileJob.h"
#include "MurmeloCore/Files/WindowSegment.h"

#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelo {

class FileDecoder {
public:
    struct Result {
        std::string language;
        std::vector<WindowSegment> segments;

        friend bool operator==(const Result&, const Result&) = default;
    };

    virtual ~FileDecoder() = default;
    virtual Result decode(std::span<const float> samples, const std::vector<std::string>& languages) = 0;
};

// A queued job's flag, shared with every cloud decoder built for it: once set, the rest of the file
// is decoded on this machine. Any thread; never cleared.
class FileStaysHere {
public:
    bool value() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set() {
        std::lock_guard guard(lock_);
        value_ = true;
    }

private:
    mutable std::mutex lock_;
    bool value_ = false;
};

// Thrown by a decoder to stop the file with this error.
class FileStop : public std::runtime_error {
public:
    explicit FileStop(FileError error) : std::runtime_error(error.what()), error_(std::move(error)) {}
    const FileError& error() const { return error_; }

private:
    FileError error_;
};

// Thrown by a decoder whose kind of recognition is no longer the chosen one.
class RecognitionChanged : public std::runtime_error {
public:
    RecognitionChanged() : std::runtime_error("the recognition changed") {}
};

} // namespace murmelo
