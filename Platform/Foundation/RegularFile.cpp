#include "Platform/Foundation/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::foundation {

namespace {

std::string systemFailure(const char* call, int error) {
    return std::string(call) + " failed (" + std::to_string(error) + ": " + std::strerror(error) + ")";
}

} // namespace

RegularFile::RegularFile(const std::filesystem::path& file) {
    struct stat info {};
    // Opening a device can act on it (a tape rewinds): refuse what is no regular file before opening.
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        problem_ = "is not a regular file";
        return;
    }
    // O_NONBLOCK: a FIFO swapped in after the check does not wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        problem_ = systemFailure("open", errno);
        return;
    }
    if (::fstat(fd, &info) != 0) {
        problem_ = systemFailure("fstat", errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        problem_ = "is not a regular file";
        ::close(fd);
        return;
    }
    // Reads of a regular file never block anyway; clear the flag so nothing downstream sees EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

} // namespace platform::foundation
