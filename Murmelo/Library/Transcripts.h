#pragma once
// The library facade: the one object through which the live session, the file queue, the bridge
// and the shell reach the transcript library. It owns the store and the desktop-search indexer,
// keeps the live buffer (the newest live record and its final rows, in memory) and the sets of
// records being written, and turns every store change into a page event.
//
// Page events, through `onEvent` on the store's queue (the bridge moves them to the main thread):
//   {"type": "library", "change": "upsert", "entry": entry(meta)}
//   {"type": "library", "change": "remove", "id": id}
//   {"type": "library", "change": "reset"}
//   {"type": "error", "code": "save-failed", "fatal": false}   once per record whose write failed
//
// Thread contract: one mutex guards the facade's own state and is never held across a store call
// or a callback. The store is touched only on its queue "mrm.library": writes are enqueued without
// waiting; page reads enqueue their body and call `done` with the answer on that queue (no thread
// waits); only endLiveNow and endFilesNow block, while the program quits. Thumbnails are drawn and
// handed to the indexer on the main thread (`System::onMain`). chooseFolder runs on the main thread.
#include "Murmelo/Library/AppIcons.h"
#include "Murmelo/Library/FileManager.h"
#include "Murmelo/Library/LibraryFolder.h"
#include "Murmelo/Library/LibraryStore.h"
#include "Murmelo/Library/LiveRecords.h"
#include "Murmelo/Library/Spotlight.h"
#include "Murmelo/Library/Trash.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::library {

class Transcripts final : public LiveRecords {
public:
    struct Folder {
        std::string label; // empty for the application's own notes folder
        bool custom = false;
        bool available = true;

        // {"label", "custom", "available"}
        nlohmann::json json() const;
        bool operator==(const Folder&) const = default;
    };

    struct Found {
        LibraryMeta meta;
        std::vector<StoredRow> rows;

        // {"entry": entry(meta), "rows": [row objects]}
        nlohmann::json json() const;
    };

    using Page = LibraryStore::Page;
    enum class ExportFormat { txt, md };
    using EventSink = std::function<void(const nlohmann::json&)>;
    template <typename T>
    using Done = std::function<void(T)>;

    // Everything around the facade that tests replace. A member left empty gets the real one,
    // except the icons, panel and reveal: without them there are no thumbnails, no folder panel
    // and nothing is shown in the file manager.
    struct System {
        std::shared_ptr<FileManager> fileManager;
        std::shared_ptr<Trash> trash;
        std::function<Date()> now;
        TimeZone timeZone = TimeZone::utc();
        bool russian = false;
        // Monotonic seconds (the folder check's clock).
        std::function<double()> uptime;
        // Runs work on the main thread.
        std::function<void(std::function<void()>)> onMain;
        // Main thread only; none leaves search items without thumbnails.
        std::shared_ptr<AppIcons> icons;
        std::shared_ptr<FolderPanel> panel;
        std::shared_ptr<FileReveal> reveal;
        std::function<void(std::string_view)> log;
        // Where the indexer's indexes live, for the clean-up after a change of mode.
        Spotlight::OpenIndex openIndex;

        // The real ones: POSIX files, the GIO Trash, the system clock and zone, the interface
        // language, the GLib main queue, GTK icons and panel, D-Bus reveal, the application log.
        static System standard();
    };

    // $XDG_DATA_HOME/Murmelo/Library
    static std::filesystem::path defaultRoot();
    // The process's facade over the default root, the standard user defaults and indexer.
    static const std::shared_ptr<Transcripts>& shared();

    Transcripts(std::filesystem::path root, platform::defaults::UserDefaults& defaults, std::shared_ptr<Spotlight> spotlight,
                System system);
    ~Transcripts() override;
    Transcripts(const Transcripts&) = delete;
    Transcripts& operator=(const Transcripts&) = delete;

    // Installed once, before launch.
    EventSink onEvent;

    // The desktop-search indexer (the page's library removes deleted records from it).
    const std::shared_ptr<Spotlight>& spotlight() const { return spotlight_; }

    // Live records.
    std::string beginLive(const AppRef& app, const std::string& engine, const std::vector<std::string>& languages, bool mic,
                          Date startedAt);
    std::string beginLive(const std::string& appId, const std::string& appName, const std::string& engine,
                          const std::vector<std::string>& languages, bool mic, Date startedAt) override;
    void add(const Row& row, const std::string& id) override;
    void end(const std::string& id) override;
    void close(const std::string& id) override;
    // At quit: ends and closes every open live record, waiting for the store; the closed ids join the
    // list indexed at the next launch.
    void endLiveNow();
    std::optional<std::pair<std::string, std::vector<StoredRow>>> currentBuffer() const;
    bool savingCurrent() const;
    // The application of the live buffer's record, when the buffer holds that record.
    std::optional<AppRef> liveApp(const std::string& id) const;

    // File records.
    std::string beginFile(const FileRef& file, const std::string& title, const std::vector<std::string>& languages);
    void continueFile(const std::string& id);
    void setProgress(const std::string& id, double sec);
    void endFile(const std::string& id, LibraryStatus status);
    void endFilesNow(const std::vector<std::pair<std::string, double>>& jobs);

    // Settings, launch and upkeep.
    void setSettings(bool autosave, bool spotlight, int keepDays);
    void launch();
    void purge();
    void checkFolder(bool force);

    // The notes folder.
    void revealNote(const std::optional<std::string>& id);
    std::optional<Folder> chooseFolder(const std::function<void(bool)>& hidePopover);
    Folder resetFolder();
    Folder folder() const;
    std::size_t savedCount() const;

    // Page reads: `done` is called once, on the store's queue.
    void list(const std::optional<std::string>& query, std::int64_t offset, std::int64_t limit, Done<Page> done);
    void record(const std::string& id, Done<std::optional<Found>> done);
    void rename(const std::string& id, const std::string& title, Done<std::optional<LibraryMeta>> done);
    void remove(const std::string& id, Done<bool> done);
    void deleteAll(Done<std::int64_t> done);
    void purgeCount(int keepDays, Done<std::int64_t> done);
    void newestRecord(Done<std::optional<Found>> done);
    void exportRecord(const std::string& id, ExportFormat format, Done<std::optional<std::string>> done);

    // Call notes kept in the record.
    void notes(const std::string& id, Done<std::optional<JSONValue>> done);
    void setNotes(const std::string& id, const std::optional<JSONValue>& notes);

    // The page's object of one record.
    static nlohmann::json entry(const LibraryMeta& meta);
    // A list page as the page reads it, without the bridge's icons: {"entries" (with "match"), "total"}.
    static nlohmann::json pageJSON(const Page& page);
    // The search item of a finished record and its plain text.
    static Spotlight::Item spotlightItem(const LibraryMeta& meta, const std::string& text, bool russian,
                                         const TimeZone& timeZone);

    // Runs the body on the store's queue and hands its answer to done there.
    template <typename T>
    void onStore(std::function<T(LibraryStore&)> body, Done<T> done) {
        store_->queue().async([this, body = std::move(body), done = std::move(done)] { done(body(*store_)); });
    }

    // Work enqueued so far on the store's queue has run once this returns (tests, quit).
    void waitForStore();

private:
    std::string newID(Date startedAt);
    void changed(const LibraryStore::Change& change);
    void writeFailed(const std::optional<std::string>& id);
    void syncFolder();                                  // store queue
    void indexInSpotlight(const std::vector<LibraryMeta>& metas); // store queue
    void indexAll();                                   // store queue
    NoteLabels labels() const;

    const std::filesystem::path root_;
    platform::defaults::UserDefaults& defaults_;
    const std::shared_ptr<Spotlight> spotlight_;
    const System system_;

    mutable std::mutex lock_;
    std::optional<std::pair<LibraryMeta, std::vector<StoredRow>>> buffer_;
    std::set<std::string> saving_;
    std::set<std::string> files_;
    bool autosave_ = true;
    bool spotlightOn_ = true;
    int keepDays_ = 0;
    Folder folder_;
    std::size_t savedCount_ = 0;
    bool launched_ = false;
    std::set<std::string> issued_;
    double lastFolderCheck_ = -std::numeric_limits<double>::infinity();

    // Last, so that it is destroyed first: its queue finishes the work already queued while every
    // field above still lives.
    std::unique_ptr<LibraryStore> store_;
};

} // namespace murmelo::library
