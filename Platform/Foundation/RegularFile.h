#pragma once
// Opening a file from a path a user or a downloaded folder gave: only a regular file is opened, so
// a FIFO, a device or a socket in its place is refused instead of blocking or acting on open().
#include <filesystem>
#include <string>

namespace platform::foundation {

// A read-only descriptor (close-on-exec) of the regular file at `file`, closed with the object.
class RegularFile {
public:
    // Checks the type before opening (stat), opens without blocking and checks again on the open
    // descriptor (fstat), so a file swapped in between is refused too. On failure the object is not
    // open and problem() says why: "is not a regular file" or "open failed (<errno>: <text>)".
    explicit RegularFile(const std::filesystem::path& file);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor over: the caller closes it.
    int release();
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    std::string problem_;
};

} // namespace platform::foundation
