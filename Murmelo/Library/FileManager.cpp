/*
 * File operations on POSIX calls and std::filesystem that report failure through their return
 * value. Descriptors come from openRetry() and are owned by Fd, and content is written through
 * writeAll(). write() overwrites in place, writeAtomically() swaps in a finished temporary, and
 * append() extends an existing file or restores its old length.
 */
#include "Murmelo/Library/FileManager.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmelo {

namespace {

// Closes the descriptor on every path.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor number twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The close result matters for writes that must be durable.
    bool close() {
        int f = fd;
        // Cleared before closing, so the destructor cannot close a number that may already belong
        // to another file.
        fd = -1;
        return ::close(f) == 0;
    }
};

// Repeats an open that a signal interrupted. O_CLOEXEC keeps the descriptor from programs started
// later with exec; mode matters only with O_CREAT.
int openRetry(const char* path, int flags, mode_t mode = 0644) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

ssize_t PosixFileManager::writeSome(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

bool PosixFileManager::writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part: if 6 of 10 bytes go out, the next round sends the other 4
        // from offset 6.
        ssize_t n = writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Counts as failure, since retrying without progress could loop forever.
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> PosixFileManager::read(const Path& file) {
    Fd fd(openRetry(file.c_str(), O_RDONLY));
    if (fd.fd < 0) return std::nullopt;
    struct stat st {};
    // Opening a directory for reading succeeds, so it has to be refused here.
    if (::fstat(fd.fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    std::string out;
    // The size is only a hint for reserving memory. The loop reads to the end, so a file that
    // reports 0 or grows meanwhile is still read.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool PosixFileManager::exists(const Path& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::vector<std::string>> PosixFileManager::list(const Path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        // A missing folder is an empty list; other failures give no list.
        if (errno == ENOENT) return std::vector<std::string>{};
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is read right after the loop, before closedir can change it.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    bool failed = errno != 0;
    ::closedir(dir);
    if (failed) return std::nullopt;
    return names;
}

bool PosixFileManager::createDirectories(const Path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    return std::filesystem::is_directory(folder, error);
}

bool PosixFileManager::writeAtomically(const Path& file, std::string_view bytes) {
    // A dot name, so that a temporary left by a crash does not show in the user's notes folder.
    static std::atomic<unsigned> counter{0};
    // The temporary sits beside the target because rename cannot cross file systems. Process id
    // and counter keep names apart, as in ".note.md.4711-0.tmp", and O_EXCL refuses one that
    // already exists.
    Path temp = file.parent_path() /
                ("." + file.filename().string() + "." + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++) + ".tmp");
    Fd fd(openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL));
    if (fd.fd < 0) return false;
    // The data is flushed to disk before the rename gives it the final name.
    bool ok = writeAll(fd.fd, bytes) && ::fsync(fd.fd) == 0;
    // close() stands first so that it runs even after a failed write.
    ok = fd.close() && ok;
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool PosixFileManager::write(const Path& file, std::string_view bytes) {
    // The old content is gone as soon as the file opens, so a failed write leaves it partial.
    Fd fd(openRetry(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC));
    if (fd.fd < 0) return false;
    bool ok = writeAll(fd.fd, bytes);
    return fd.close() && ok;
}

bool PosixFileManager::createFile(const Path& file) {
    // O_EXCL makes this fail when the file already exists.
    Fd fd(openRetry(file.c_str(), O_WRONLY | O_CREAT | O_EXCL));
    if (fd.fd < 0) return false;
    return fd.close();
}

bool PosixFileManager::append(const Path& file, std::string_view bytes) {
    // Without O_CREAT, appending to a missing file fails.
    Fd fd(openRetry(file.c_str(), O_WRONLY));
    if (fd.fd < 0) return false;
    // Serves as the write position and as the length to return to on failure.
    off_t end = ::lseek(fd.fd, 0, SEEK_END);
    if (end < 0) return false;
    if (writeAll(fd.fd, bytes)) {
        fd.close(); // the bytes are in the file; an error on close changes nothing
        return true;
    }
    // A short write (a full disk) would glue the next line onto a piece of this one: cut it off.
    int saved = errno;
    while (::ftruncate(fd.fd, end) != 0 && errno == EINTR) {
    }
    errno = saved;
    return false;
}

bool PosixFileManager::remove(const Path& path) {
    std::error_code error;
    // Removes a folder with its contents; a path that does not exist counts as success.
    std::filesystem::remove_all(path, error);
    return !error;
}

// An existing target file is replaced; a move to another file system fails.
bool PosixFileManager::move(const Path& from, const Path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

} // namespace murmelo
