#pragma once
// User defaults kept in one JSON object file (by default $XDG_CONFIG_HOME/Murmelo/defaults.json).
// The file is read once at construction and rewritten atomically after every change (a temporary
// file in the same folder, flushed to disk, then renamed over it).
// A missing file is an empty store. A file that does not hold a JSON object is moved aside to
// "<name>.corrupt" (or "<name>.corrupt.N" when that exists) and reported; when it cannot be moved
// aside, or cannot be read at all, the store keeps changes in memory only, so the file is never
// overwritten unseen. Failures are reported through the reporter and never thrown.
// Thread contract: every function may be called from any thread; one mutex guards the values and
// the file.
#include "Platform/Defaults/UserDefaults.h"

#include <filesystem>
#include <functional>
#include <mutex>

namespace platform::defaults {

class FileDefaults final : public UserDefaults {
public:
    // Called with one line describing a problem; by default it goes to the system log.
    using Reporter = std::function<void(const std::string& message)>;

    explicit FileDefaults(std::filesystem::path path, Reporter report = {});
    FileDefaults(const FileDefaults&) = delete;
    FileDefaults& operator=(const FileDefaults&) = delete;

    static std::filesystem::path standardPath();

    const std::filesystem::path& path() const { return path_; }
    // False when changes stay in memory because the file could not be read or moved aside.
    bool persists() const;

    std::optional<Json> object(std::string_view key) const override;
    void set(std::string_view key, Json value) override;
    void remove(std::string_view key) override;

private:
    void load();
    void save();

    const std::filesystem::path path_;
    const Reporter report_;
    mutable std::mutex mutex_;
    Json values_ = Json::object();
    bool persists_ = true;
};

} // namespace platform::defaults
