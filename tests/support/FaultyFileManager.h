#pragma once
// The library's real file manager with faults on demand: any call can be made to fail by kind and
// path, and a "full disk" makes every write stop half-way with ENOSPC, as a real one does.
#include "Murmelo/Library/FileManager.h"

#include <cerrno>
#include <functional>
#include <map>
#include <string>

namespace testsupport {

class FaultyFileManager : public murmelo::PosixFileManager {
public:
    enum class Op { read, exists, list, createDirectories, writeAtomically, write, createFile, append, remove, move };

    // Answers true for a call that must fail.
    std::function<bool(Op, const Path&)> fails;
    // Every write stops after half its bytes with ENOSPC; new files and folders cannot be made.
    bool diskFull = false;
    std::map<Op, int> calls;

    // Calls of this kind whose path holds the text fail.
    void failWhere(Op op, std::string text) {
        fails = [op, text](Op o, const Path& p) { return o == op && p.string().find(text) != std::string::npos; };
    }

    std::optional<std::string> read(const Path& f) override {
        if (hit(Op::read, f)) return std::nullopt;
        return PosixFileManager::read(f);
    }
    bool exists(const Path& p) override {
        ++calls[Op::exists];
        return PosixFileManager::exists(p);
    }
    std::optional<std::vector<std::string>> list(const Path& f) override {
        if (hit(Op::list, f)) return std::nullopt;
        return PosixFileManager::list(f);
    }
    bool createDirectories(const Path& f) override {
        if (hit(Op::createDirectories, f)) return false;
        if (diskFull && !PosixFileManager::exists(f)) return false;
        return PosixFileManager::createDirectories(f);
    }
    bool writeAtomically(const Path& f, std::string_view b) override {
        return !hit(Op::writeAtomically, f) && PosixFileManager::writeAtomically(f, b);
    }
    bool write(const Path& f, std::string_view b) override {
        return !hit(Op::write, f) && PosixFileManager::write(f, b);
    }
    bool createFile(const Path& f) override {
        if (hit(Op::createFile, f) || diskFull) return false;
        return PosixFileManager::createFile(f);
    }
    bool append(const Path& f, std::string_view b) override {
        return !hit(Op::append, f) && PosixFileManager::append(f, b);
    }
    bool remove(const Path& p) override { return !hit(Op::remove, p) && PosixFileManager::remove(p); }
    bool move(const Path& a, const Path& b) override { return !hit(Op::move, a) && PosixFileManager::move(a, b); }

protected:
    ssize_t writeSome(int fd, const char* data, std::size_t size) override {
        if (!diskFull) return PosixFileManager::writeSome(fd, data, size);
        if (size > 1 && !halfWritten_) {
            halfWritten_ = true;
            return PosixFileManager::writeSome(fd, data, size / 2);
        }
        halfWritten_ = false;
        errno = ENOSPC;
        return -1;
    }

private:
    bool hit(Op op, const Path& path) {
        ++calls[op];
        return fails && fails(op, path);
    }
    bool halfWritten_ = false;
};

} // namespace testsupport
