#pragma once
// The store's file-system seam: every call the library makes on disk goes through this interface, so
// that tests can make any single step fail (a full disk, a folder that refuses writes) while CI runs
// as root, where permission bits stop nothing.
//
// Thread contract: a file manager holds no state of its own; the store calls it from its queue
// "mrm.library" only.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace murmelo {

class FileManager {
public:
    using Path = std::filesystem::path;

    virtual ~FileManager() = default;

    // The whole file; none when it cannot be read (missing, a folder, an I/O error).
    virtual std::optional<std::string> read(const Path& file) = 0;
    // Any kind of item at the path (a dangling symbolic link counts).
    virtual bool exists(const Path& path) = 0;
    // The names in a folder, in the order the system gives them; an empty list when the folder does
    // not exist, none when it exists but cannot be listed.
    virtual std::optional<std::vector<std::string>> list(const Path& folder) = 0;
    // The folder and every missing folder above it; an existing folder is fine.
    virtual bool createDirectories(const Path& folder) = 0;
    // Written to a temporary file beside it, synced, then renamed over the file: readers see the old
    // or the new content, never a mix.
    virtual bool writeAtomically(const Path& file, std::string_view bytes) = 0;
    // A plain write that creates or truncates the file.
    virtual bool write(const Path& file, std::string_view bytes) = 0;
    // A new empty file; false when it cannot be created.
    virtual bool createFile(const Path& file) = 0;
    // Opens, seeks to the end, writes, closes. Either all bytes land at the end or the file keeps its
    // old length: a failed append (a full disk) never leaves a piece of a line behind.
    virtual bool append(const Path& file, std::string_view bytes) = 0;
    // The item and everything in it.
    virtual bool remove(const Path& path) = 0;
    // Renames within one file system; an existing file at the target is replaced.
    virtual bool move(const Path& from, const Path& to) = 0;
};

// The real file system through POSIX calls.
class PosixFileManager : public FileManager {
public:
    std::optional<std::string> read(const Path& file) override;
    bool exists(const Path& path) override;
    std::optional<std::vector<std::string>> list(const Path& folder) override;
    bool createDirectories(const Path& folder) override;
    bool writeAtomically(const Path& file, std::string_view bytes) override;
    bool write(const Path& file, std::string_view bytes) override;
    bool createFile(const Path& file) override;
    bool append(const Path& file, std::string_view bytes) override;
    bool remove(const Path& path) override;
    bool move(const Path& from, const Path& to) override;

protected:
    // One write(2) of at most size bytes; a fault-injecting subclass shortens or fails it.
    virtual ssize_t writeSome(int fd, const char* data, std::size_t size);

private:
    bool writeAll(int fd, std::string_view bytes);
};

} // namespace murmelo
