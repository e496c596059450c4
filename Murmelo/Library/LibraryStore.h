#pragma once
// The transcript library on disk: one record per live session or transcribed file, each a folder of
// JSON documents under one root, with a Markdown note in the application's notes folder or in a
// folder the user chose.
//
//   root/index.json              every persistent record's meta, newest first (written whole, atomically)
//   root/sessions/<id>/meta.json one record (written whole, atomically)
//   root/sessions/<id>/rows.jsonl one row per line, appended
//   root/notes/<stamp title>.md  the application's notes folder
//
// Thread contract: the store is not thread-safe and takes no lock. Every operation, reading count()
// included, runs on queue() ("mrm.library"); callers enqueue work there and wait for it only while
// the program quits. Callbacks (onChange, onWriteFailed, log, autoTitle, now, trash) are called
// synchronously on that queue. The store never dispatches work itself.
#include "Murmelo/Library/FileManager.h"
#include "MurmeloCore/Library/JSONValue.h"
#include "MurmeloCore/Library/LibraryMeta.h"
#include "MurmeloCore/Library/LibrarySearch.h"
#include "MurmeloCore/Library/MarkdownNote.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmelo {

class LibraryStore {
public:
    using Path = std::filesystem::path;

    struct Change {
        enum class Kind { upsert, remove, reset };
        Kind kind = Kind::reset;
        std::optional<LibraryMeta> meta; // upsert
        std::string id;                  // remove

        static Change upsert(LibraryMeta meta) { return {Kind::upsert, std::move(meta), {}}; }
        static Change remove(std::string id) { return {Kind::remove, std::nullopt, std::move(id)}; }
        static Change reset() { return {Kind::reset, std::nullopt, {}}; }
        bool operator==(const Change&) const = default;
    };

    struct Page {
        std::vector<LibraryMeta> entries;
        std::map<std::string, SearchHit> hits;
        std::int64_t total = 0;
        bool operator==(const Page&) const = default;
    };

    struct Record {
        LibraryMeta meta;
        std::vector<StoredRow> rows;
    };

    using Now = std::function<Date()>;
    using TrashFn = std::function<bool(const Path&)>;
    using Log = std::function<void(std::string_view)>;

    static constexpr std::chrono::seconds flushEvery{5};
    static constexpr std::chrono::seconds noteEvery{30};

    // Touches no file.
    LibraryStore(Path root, std::shared_ptr<FileManager> fileManager, Now now, TimeZone timeZone, TrashFn trash,
                 Log log);
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // Replaced by the owner right after construction.
    std::function<void(const Change&)> onChange;
    std::function<void(const std::optional<std::string>&)> onWriteFailed;
    NoteLabels labels = NoteLabels::english;
    std::function<std::string(const LibraryMeta&)> autoTitle;

    const Path& root() const { return root_; }
    platform::dispatch::SerialQueue& queue() { return *queue_; }
    const std::optional<Path>& chosenFolder() const { return chosenFolder_; }
    bool folderAvailable() const { return folderAvailable_; }

    // Folders and loading.
    Path appNotesURL() const;
    NoteRef::Place notePlace() const;
    Path notesDirectory() const;
    std::optional<Path> noteURL(const std::string& id);
    void load();
    std::vector<LibraryMeta> all();
    std::optional<LibraryMeta> meta(const std::string& id);
    std::size_t count();
    bool hasRecord(const std::string& id);
    std::vector<StoredRow> rows(const std::string& id);

    // Recording.
    void begin(const LibraryMeta& meta, bool persist);
    void append(const StoredRow& row, const std::string& id);
    void end(const std::string& id);
    std::optional<LibraryMeta> close(const std::string& id);

    // Notes.
    void writeNote(const std::string& id);
    static NoteInput noteInput(const LibraryMeta& meta, const std::vector<StoredRow>& rows, const NoteLabels& labels,
                               const TimeZone& timeZone);
    std::optional<std::string> markdown(const std::string& id);
    std::string plainText(const std::string& id);

    // Notes folder switching; answers whether the folder, its availability or any note's place changed.
    bool useNotesFolder(const std::optional<Path>& folder, bool available, bool writeAll);

    // Listing and reading.
    Page list(const std::optional<std::string>& query, std::int64_t offset, std::int64_t limit);
    std::optional<Record> record(const std::string& id);

    // Editing, deleting and purging. Records of a newer format are never changed or removed.
    std::optional<LibraryMeta> rename(const std::string& id, std::string_view title);
    std::optional<LibraryMeta> setNotes(const std::string& id, const std::optional<JSONValue>& notes);
    bool deleteRecord(const std::string& id);
    std::vector<std::string> deleteAll();
    bool isTransient(const std::string& id) const;
    std::vector<std::string> purge(int keepDays);
    std::size_t purgeCount(int keepDays);

    // File records and recovery.
    void setProgress(const std::string& id, double sec, bool force);
    // False when the record was not reopened: not a file record the store may change, or its rows
    // file could not be cut back to the saved progress (reported as "rows"); the job must not go on.
    bool continueFile(const std::string& id);
    std::optional<LibraryMeta> endFile(const std::string& id, LibraryStatus status);
    std::vector<LibraryMeta> recoverFiles();
    std::vector<LibraryMeta> recoverInterrupted();

    static bool isBusy(LibraryStatus status);

private:
    Path sessionsURL() const { return root_ / "sessions"; }
    Path folderURL(const std::string& id) const { return sessionsURL() / id; }
    Path metaURL(const std::string& id) const { return folderURL(id) / "meta.json"; }
    Path rowsURL(const std::string& id) const { return folderURL(id) / "rows.jsonl"; }
    Path directory(NoteRef::Place place) const;
    // The note's file, or none when its stored name could lead out of its folder.
    std::optional<Path> notePath(NoteRef::Place place, const std::string& name) const;
    bool isUnchangedNote(const Path& file, const NoteRef& note);

    void writeIndex();
    void failed(const std::optional<std::string>& id, std::string_view step);
    void writeMeta(const LibraryMeta& meta);
    void flush(const std::string& id);
    void removeForGood(const std::string& id);
    void forgetRecord(const std::string& id);
    std::vector<LibraryMeta> purgeable(int keepDays);
    bool probeWrite(const Path& folder);
    void rewrite(const std::string& id);
    void emit(const Change& change);

    Path root_;
    std::shared_ptr<FileManager> fm_;
    Now now_;
    TrashFn trash_;
    TimeZone timeZone_;
    Log log_;

    std::unordered_map<std::string, LibraryMeta> metas_;
    bool loaded_ = false;
    std::unordered_map<std::string, Date> lastFlush_;
    std::unordered_map<std::string, Date> lastNote_;
    std::unordered_set<std::string> dirty_;
    std::unordered_map<std::string, std::set<std::string>> sources_;
    std::unordered_set<std::string> failedOnce_;
    LibrarySearch search_;
    std::unordered_set<std::string> transient_;
    std::unordered_map<std::string, std::vector<StoredRow>> transientRows_;
    std::optional<Path> chosenFolder_;
    bool folderAvailable_ = true;
    std::optional<Path> refusedFolder_;
    bool batching_ = false;

    // Last, so that it is destroyed first: work still queued finishes while every field above lives.
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};

} // namespace murmelo
