/*
 * Gives each test a store over its own scratch folder, and lets it work through the store or
 * behind its back. Records written by putRecord bypass the running store, so a relaunch normally
 * follows to have them read. Results can be checked in the store, in the JSON on disk and in the
 * vectors filled by the callbacks. Those vectors, the clock, the Trash and the file manager belong
 * to the fixture, so they outlive a relaunch and keep what they gathered.
 */
#pragma once
// A store over a scratch folder with a fixed clock, a faulty file manager, a fake Trash and
// recorded log lines, changes and write failures.
#include "Murmelo/Library/LibraryStore.h"
#include "MurmeloCore/Library/LibraryCoding.h"
#include "MurmeloCore/Library/LibraryHash.h"
#include "support/FakeTrash.h"
#include "support/FaultyFileManager.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using murmelo::Date;
using murmelo::LibraryMeta;
using murmelo::LibraryStatus;
using murmelo::LibraryStore;
using murmelo::NoteRef;
using murmelo::StoredRow;
using Op = FaultyFileManager::Op;
namespace fs = std::filesystem;

// The same seconds give the same Date, which lets tests compare times exactly.
inline Date at(double seconds) {
    // 2024-05-01T07:30:00Z plus the seconds.
    return Date(std::chrono::seconds(1714548600)) +
           std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

class StoreFixture : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path root = scratch / "Library";
    std::shared_ptr<FaultyFileManager> fm = std::make_shared<FaultyFileManager>();
    FakeTrash trash{scratch / "Trash"};
    Date clock = at(0);
    std::vector<std::string> logs;
    std::vector<LibraryStore::Change> changes;
    std::vector<std::optional<std::string>> failures;
    // Must stay below the members above: makeStore uses them, and members are built in order of
    // declaration. Destruction runs in reverse, so the store goes before anything its callbacks
    // touch.
    std::unique_ptr<LibraryStore> store = makeStore();

    // The clock is read at each call, so changing the member moves the store's time without a new
    // store. The change and failure callbacks are attached only once the constructor has returned.
    std::unique_ptr<LibraryStore> makeStore() {
        auto s = std::make_unique<LibraryStore>(
            root, fm, [this] { return clock; }, murmelo::TimeZone::utc(),
            [this](const fs::path& p) { return trash.moveToTrash(p); },
            [this](std::string_view line) { logs.emplace_back(line); });
        s->onChange = [this](const LibraryStore::Change& c) { changes.push_back(c); };
        s->onWriteFailed = [this](const std::optional<std::string>& id) { failures.push_back(id); };
        return s;
    }
    // A new store over the same folder, as after a relaunch.
    void relaunch() {
        // Assignment alone would build the new store while the old one was still alive over the
        // same folder.
        store.reset();
        store = makeStore();
    }
    void advance(double seconds) {
        clock += std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
    }

public:
    // The id follows from the start and n, so records with the same start need different n. It is
    // public because the crash tests use it outside the fixture, to find the child's records
    // again.
    static std::string idAt(double seconds, int n = 1) {
        return LibraryMeta::makeID(at(seconds), murmelo::TimeZone::utc(), static_cast<std::uint16_t>(n));
    }
    // Builds a value only; the store learns of it through begin, or from disk after putRecord.
    static LibraryMeta record(const std::string& id, double startSec, LibraryStatus status = LibraryStatus::live,
                              LibraryMeta::Kind kind = LibraryMeta::Kind::live) {
        LibraryMeta m;
        m.id = id;
        m.kind = kind;
        m.title = "Weekly sync";
        m.startedAt = at(startSec);
        m.status = status;
        return m;
    }
    static StoredRow row(std::string text, double start, double end, std::string source = "app") {
        StoredRow r;
        // The id is the start in whole milliseconds, so 42.5 gives "r42500" and rows with the same
        // start share an id.
        r.id = "r" + std::to_string(static_cast<int>(start * 1000));
        r.source = std::move(source);
        r.start = start;
        r.end = end;
        r.text = std::move(text);
        return r;
    }

protected:
    fs::path folderOf(const std::string& id) const { return root / "sessions" / id; }
    std::string read(const fs::path& p) const { return ScratchFolder::read(p); }
    void write(const fs::path& p, const std::string& text) const {
        fs::create_directories(p.parent_path());
        ScratchFolder::write(p, text);
    }
    std::vector<LibraryMeta> indexOnDisk() const {
        return murmelo::LibraryCoding::decoder().decode<std::vector<LibraryMeta>>(read(root / "index.json"));
    }
    LibraryMeta metaOnDisk(const std::string& id) const {
        return murmelo::LibraryCoding::decoder().decode<LibraryMeta>(read(folderOf(id) / "meta.json"));
    }
    // A finished record on disk, written as the store would, with its rows.
    void putRecord(LibraryMeta meta, const std::vector<StoredRow>& rows) const {
        // The count follows the rows given, whatever the caller had set. The index is not touched,
        // so a record it already lists needs index.json removed before the relaunch.
        meta.rowCount = static_cast<std::int64_t>(rows.size());
        auto enc = murmelo::LibraryCoding::encoder();
        write(folderOf(meta.id) / "meta.json", enc.encode(meta));
        std::string lines;
        for (const auto& r : rows) lines += enc.encode(r) + "\n";
        write(folderOf(meta.id) / "rows.jsonl", lines);
    }
    // The record's note file, where its note reference points.
    fs::path notePathOf(const std::string& id) {
        // The record must exist and have a note. It is looked up anew on each call, so keep the
        // path beforehand if a rename or delete comes next.
        auto m = store->meta(id);
        EXPECT_TRUE(m && m->note);
        auto dir = m->note->place == NoteRef::Place::app ? store->appNotesURL() : *store->chosenFolder();
        return dir / m->note->name;
    }
    int countChanges(LibraryStore::Change::Kind kind) const {
        int n = 0;
        for (const auto& c : changes) n += c.kind == kind;
        return n;
    }
    int countLogs(const std::string& line) const {
        // Compares whole lines, not parts of them.
        int n = 0;
        for (const auto& l : logs) n += l == line;
        return n;
    }
};

} // namespace testsupport
