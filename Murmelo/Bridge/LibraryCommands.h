#pragma once
// The page's library through the bridge: the "library:" commands and "keyboard", the snapshot's
// "library" entry, the relay of the library's change events, and the request to show the history
// view (kept for 15 s and repeated once, 0.3 s after the next snapshot, for a page that was not
// listening yet).
//
// Every argument is made safe with LibraryInput before the library sees it: a malformed id never
// reaches the library (get, rename and export answer null, delete false), a limit is held to
// 1...100, an offset below 0 or of the wrong type is 0, a query is cut to 200 characters, and a
// purge count asks only for 30 or 90 days.
//
// Thread contract: a main-thread object, like the bridge. The library answers on its own queue; each
// answer is posted to the main executor and replied there (the list's icons are drawn there). Event
// relays and the navigation repeat hold the bridge weakly.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Library/Transcripts.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo {

// What the bridge asks of the library facade; TranscriptsPort in the program, fakes in the tests.
// The page reads answer through `done` on any thread.
class LibraryPort {
public:
    using Page = library::Transcripts::Page;
    using Found = library::Transcripts::Found;
    using Folder = library::Transcripts::Folder;
    using Format = library::Transcripts::ExportFormat;
    template <typename T>
    using Done = std::function<void(T)>;

    virtual ~LibraryPort() = default;
    // The library's page events, from its own queue.
    virtual void setOnEvent(std::function<void(const nlohmann::json&)> onEvent) = 0;
    virtual void checkFolder() = 0;
    virtual void list(const std::optional<std::string>& query, int64_t offset, int64_t limit, Done<Page> done) = 0;
    virtual void record(const std::string& id, Done<std::optional<Found>> done) = 0;
    virtual void rename(const std::string& id, const std::string& title, Done<std::optional<LibraryMeta>> done) = 0;
    // Also removes the record from the desktop search index.
    virtual void remove(const std::string& id, Done<bool> done) = 0;
    virtual void deleteAll(Done<int64_t> done) = 0;
    virtual void purgeCount(int keepDays, Done<int64_t> done) = 0;
    virtual void exportRecord(const std::string& id, Format format, Done<std::optional<std::string>> done) = 0;
    virtual void revealNote(const std::optional<std::string>& id) = 0;
    // Modal; hidePopover(true) just before the panel opens, hidePopover(false) after it closed.
    virtual std::optional<Folder> chooseFolder(const std::function<void(bool)>& hidePopover) = 0;
    virtual Folder resetFolder() = 0;
    // The notes folder and the record count, read together.
    virtual std::pair<Folder, size_t> folderAndCount() = 0;
    // The desktop search index can take the library's records.
    virtual bool spotlightAvailable() = 0;
    // Call notes.
    virtual void notes(const std::string& id, Done<std::optional<JSONValue>> done) = 0;
    virtual void setNotes(const std::string& id, const std::optional<JSONValue>& notes) = 0;
    // The application of the live buffer's record when it is this record; none otherwise.
    virtual std::optional<std::string> liveApp(const std::string& recordId) = 0;
};

// The port over the program's facade and its indexer.
class TranscriptsPort final : public LibraryPort {
public:
    TranscriptsPort(std::shared_ptr<library::Transcripts> transcripts, std::shared_ptr<library::Spotlight> spotlight)
        : transcripts_(std::move(transcripts)), spotlight_(std::move(spotlight)) {}

    void setOnEvent(std::function<void(const nlohmann::json&)> onEvent) override;
    void checkFolder() override;
    void list(const std::optional<std::string>& query, int64_t offset, int64_t limit, Done<Page> done) override;
    void record(const std::string& id, Done<std::optional<Found>> done) override;
    void rename(const std::string& id, const std::string& title, Done<std::optional<LibraryMeta>> done) override;
    void remove(const std::string& id, Done<bool> done) override;
    void deleteAll(Done<int64_t> done) override;
    void purgeCount(int keepDays, Done<int64_t> done) override;
    void exportRecord(const std::string& id, Format format, Done<std::optional<std::string>> done) override;
    void revealNote(const std::optional<std::string>& id) override;
    std::optional<Folder> chooseFolder(const std::function<void(bool)>& hidePopover) override;
    Folder resetFolder() override;
    std::pair<Folder, size_t> folderAndCount() override;
    bool spotlightAvailable() override;
    void notes(const std::string& id, Done<std::optional<JSONValue>> done) override;
    void setNotes(const std::string& id, const std::optional<JSONValue>& notes) override;
    std::optional<std::string> liveApp(const std::string& recordId) override;

private:
    std::shared_ptr<library::Transcripts> transcripts_;
    std::shared_ptr<library::Spotlight> spotlight_; // none: no desktop search
};

class LibraryCommands : public std::enable_shared_from_this<LibraryCommands> {
public:
    using Json = nlohmann::json;

    static constexpr std::chrono::seconds navigateKept{15};
    static constexpr std::chrono::milliseconds navigateRepeat{300};
    static constexpr int iconSize = 32;
    static constexpr const char* noticeKey = "libraryNoticeShown";

    struct Services {
        std::shared_ptr<LibraryPort> library;
        std::shared_ptr<MainExecutor> main;
        std::shared_ptr<BridgeClock> clock;
        platform::defaults::UserDefaults* defaults = nullptr; // "libraryNoticeShown"
        // An application's icon as a PNG data URL of the given side; none: no icons.
        std::function<std::optional<std::string>(const std::string& appId, int side)> icon;
        // Shows (true) or hides (false) the popover around the folder panel; none: nothing.
        std::function<void(bool shown)> setPopoverShown;
        // Gives the pinned panel the keyboard (true) or takes it away, leaving it on screen; none: nothing.
        std::function<void(bool on)> keyboard;
    };

    // Relays the library's events to the bridge, adds the feature "library", and plugs in the
    // handler and the snapshot entry. Throws std::invalid_argument when a service is missing.
    static std::shared_ptr<LibraryCommands> install(const std::shared_ptr<Bridge>& bridge, Services services);

    // Asks the page for its history view (at a record when given), now and once more on the next
    // snapshot within 15 s.
    void navigate(const std::optional<std::string>& id);

    // The feature handler and the snapshot entry.
    bool handle(const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply);
    Json state();

    // {"entries", "total", "icons"}: one icon per distinct application, tried again for a later
    // entry of an application whose icon could not be had.
    static Json listReply(const LibraryPort::Page& page,
                          const std::function<std::optional<std::string>(const std::string& appId)>& icon);
    static Json rowJSON(const StoredRow& row);

    // A PNG data URL of the application's icon (icons are the facade's, main thread only).
    static std::function<std::optional<std::string>(const std::string& appId, int side)>
    iconsFrom(std::shared_ptr<library::AppIcons> icons);

private:
    struct Token {};

public:
    LibraryCommands(Token, std::weak_ptr<Bridge> bridge, Services services);

private:
    // Hands the library's answer to the main thread, where it is replied.
    template <typename T>
    LibraryPort::Done<T> onMain(std::function<void(T)> work);
    void run(const std::string& cmd, const Json& args, const BridgeReply& reply);

    std::weak_ptr<Bridge> bridge_;
    Services services_;
    struct Pending {
        Json event;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<Pending> pendingNavigate_;
};

} // namespace murmelo
