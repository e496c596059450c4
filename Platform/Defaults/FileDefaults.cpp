/*
 * Keeps settings as one JSON object in memory and mirrors them to a file. The constructor loads
 * the file; after that reads come from memory, and each change rewrites the whole document through
 * a temporary file that replaces the old one. When the existing file cannot be read or moved
 * aside, saving is switched off so that its content is not overwritten, and changes last as long
 * as the object. Failures go to the reporter, not to the caller, and a failed save leaves the new
 * value in memory.
 */
#include "Platform/Defaults/FileDefaults.h"

#include "Platform/Foundation/BaseDirectories.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform::defaults {

namespace fs = std::filesystem;

namespace {

std::string callFailed(const char* call, int error) {
    return std::string(call) + " failed (" + std::to_string(error) + ": " + std::strerror(error) + ")";
}

// Finds a free name so that an earlier damaged copy is kept: if defaults.json.corrupt exists, the
// next one is defaults.json.corrupt.1.
fs::path asideName(const fs::path& path) {
    fs::path aside = path;
    aside += ".corrupt";
    std::error_code ec;
    for (int n = 1; fs::exists(aside, ec) || ec; ++n) {
        aside = path;
        aside += ".corrupt." + std::to_string(n);
    }
    return aside;
}

// write may take only part of the text, so the loop goes on from where it stopped. On false, errno
// is still that of the failed write, for the caller's message.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// load() may already report, so report_ has to be set before it. Later reports come from save()
// while mutex_ is held, so a reporter should not call back into this object.
FileDefaults::FileDefaults(fs::path path, Reporter report)
    : path_(std::move(path)),
      report_(report ? std::move(report) : Reporter([](const std::string& message) {
          platform::log::write(platform::log::Level::error, "app.murmelo.mac", "defaults", message);
      })) {
    load();
}

fs::path FileDefaults::standardPath() { return platform::foundation::configHome() / "Murmelo" / "defaults.json"; }

bool FileDefaults::persists() const {
    std::lock_guard lock(mutex_);
    return persists_;
}

void FileDefaults::load() {
    std::error_code ec;
    if (!fs::exists(path_, ec)) {
        if (ec) {
            report_("defaults: cannot look at " + path_.string() + " (" + ec.message() + "); changes are not kept");
            persists_ = false;
        }
        return;
    }
    if (!fs::is_regular_file(path_, ec)) {
        report_("defaults: " + path_.string() + " is not a file; changes are not kept");
        persists_ = false;
        return;
    }
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) {
        report_("defaults: cannot read " + path_.string() + "; changes are not kept");
        persists_ = false;
        return;
    }
    std::string content = text.str();
    if (content.empty()) return; // nothing to lose
    // Without exceptions, broken text yields a discarded value, which is not an object. Valid JSON
    // of another kind, such as an array, takes the same path and is moved aside.
    Json parsed = Json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    fs::path aside = asideName(path_);
    // Once the damaged file is out of the way, persists_ is left as it was and the next save can
    // create a fresh file.
    fs::rename(path_, aside, ec);
    if (ec) {
        report_("defaults: " + path_.string() + " is unreadable and cannot be moved aside (" + ec.message() +
                "); changes are not kept");
        persists_ = false;
        return;
    }
    report_("defaults: " + path_.string() + " is unreadable; kept as " + aside.filename().string() +
            ", starting empty");
}

// Expects mutex_ to be held by the caller, as set() and remove() do.
void FileDefaults::save() {
    if (!persists_) return;
    std::error_code ec;
    fs::path folder = path_.parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
        report_("defaults: cannot create " + folder.string() + " (" + ec.message() + ")");
        return;
    }
    // Placed in the target's own folder, because rename replaces a file in one step only within a
    // single filesystem. mkostemp fills in the six X characters in this string, which is the name
    // used later.
    std::string tempName = (folder / ("." + path_.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) {
        report_("defaults: cannot save: " + callFailed("mkostemp", errno));
        return;
    }
    std::string text = platform::foundation::dumpJson(values_, 2) + "\n";
    std::string failure;
    // The data is flushed to disk before the rename, so a crash should not leave the real name on
    // a half-written file.
    if (!writeAll(fd, text)) failure = callFailed("write", errno);
    else if (::fsync(fd) != 0) failure = callFailed("fsync", errno);
    // The descriptor is closed even after an earlier failure, but the first failure is the one
    // reported.
    if (::close(fd) != 0 && failure.empty()) failure = callFailed("close", errno);
    if (failure.empty() && ::rename(tempName.c_str(), path_.c_str()) != 0) failure = callFailed("rename", errno);
    if (!failure.empty()) {
        ::unlink(tempName.c_str());
        report_("defaults: cannot save: " + failure);
    }
}

std::optional<Json> FileDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return *found;
}

void FileDefaults::set(std::string_view key, Json value) {
    // Null stands for "no value". remove() takes mutex_ itself, so it is called before the lock
    // below.
    if (value.is_null()) {
        remove(key);
        return;
    }
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    save();
}

void FileDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing a key that is not there does not touch the file.
    if (values_.erase(std::string(key)) == 0) return;
    save();
}

} // namespace platform::defaults
