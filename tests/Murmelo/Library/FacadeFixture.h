/*
 * Tests derive from the fixture, drive the facade through t, and then look at the scratch folder,
 * the fakes and the recorded events and logs. SetUp() calls make(), which takes the dependencies
 * from system() and builds the indexer first and the facade on top of it. Work is queued, so a
 * test calls settle() before it checks the results on disk or in the index. The fakes, the
 * defaults and the clock belong to the fixture and not to the facade, which is why they carry over
 * a relaunch(). Page reads answer through callbacks, and answer() turns these into plain return
 * values.
 */
#pragma once
// A library facade over a scratch folder: file-backed user defaults, a faulty file manager, a fake
// Trash, desktop and index, a settable clock and uptime, main-thread work run at once, and the
// page events recorded. relaunch() builds a new facade over the same folder, as after a quit.
#include "Murmelo/Library/Transcripts.h"
#include "MurmeloCore/Library/LibraryCoding.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/FakeLibraryDesktop.h"
#include "support/FakeSearchIndex.h"
#include "support/FakeTrash.h"
#include "support/FaultyFileManager.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

namespace testsupport {

using murmelo::Date;
using murmelo::LibraryMeta;
using murmelo::LibraryStatus;
using murmelo::Row;
using murmelo::StoredRow;
using murmelo::library::Spotlight;
using murmelo::library::Transcripts;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// 2024-05-01T07:30:00Z plus the seconds.
inline Date at(double seconds) {
    // The fraction is kept down to Date's own tick and cut off below it. at(0) is the same moment
    // at which the fixture's clock starts.
    return Date(std::chrono::seconds(1714548600)) +
           std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

inline Row finalRow(std::string id, std::string text, double start, double end, murmelo::Source source = murmelo::Source::app) {
    Row r;
    r.id = std::move(id);
    r.text = std::move(text);
    r.start = start;
    r.end = end;
    r.source = source;
    r.final = true;
    return r;
}

// Starts a page read and waits for its answer.
template <typename T, typename Start>
T answer(Start&& start) {
    // The callback holds the promise by reference, which works because get() blocks this frame
    // until the value is there. It has to be called exactly once: without a call this waits
    // forever, and a second call throws std::future_error.
    std::promise<T> promise;
    auto future = promise.get_future();
    start([&promise](T value) { promise.set_value(std::move(value)); });
    return future.get();
}

// Members are destroyed in reverse order, so the facade and the indexer, declared last, go before
// the mutex, lists, fakes and scratch folder that their callbacks use. New state that those
// callbacks touch belongs above them.
class FacadeFixture : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path root = scratch / "Library";
    platform::defaults::FileDefaults defaults{scratch / "defaults.json"};
    std::shared_ptr<FaultyFileManager> fm = std::make_shared<FaultyFileManager>();
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>(scratch / "Trash");
    std::shared_ptr<FakeIconSource> iconSource = std::make_shared<FakeIconSource>();
    std::shared_ptr<FakeFolderPanel> panel = std::make_shared<FakeFolderPanel>();
    std::shared_ptr<FakeFileReveal> reveal = std::make_shared<FakeFileReveal>();
    // Keyed by index name and kept across relaunch(), so a new facade finds what the last one
    // indexed, as with an index on disk.
    std::map<std::string, std::shared_ptr<platform::search::SearchIndex>> indexes;
    // Milliseconds since the epoch, atomic so that the facade may read the time on another thread
    // while a test advances it.
    std::atomic<std::int64_t> clockMs{1714548600000};
    // Separate from the clock: advance() leaves it alone, so a test can move the two apart.
    double uptime = 100;
    bool russian = false;
    // Read when make() runs, so a change takes effect at the next relaunch(); the same goes for
    // russian.
    murmelo::SpotlightMode mode = murmelo::SpotlightMode::named;

    // Guards both events and logs, which callbacks may fill from other threads.
    std::mutex eventMutex;
    std::vector<Json> events;
    std::vector<std::string> logs;

    std::shared_ptr<Spotlight> spotlight;
    std::shared_ptr<Transcripts> t;

    // The index for a name; fakes unless a test put a real one in first.
    virtual std::shared_ptr<platform::search::SearchIndex> indexNamed(std::string_view name) {
        // Indexing the map creates an empty slot for a new name. It is filled once, so later calls
        // for that name return the same object.
        auto& slot = indexes[std::string(name)];
        if (!slot) slot = std::make_shared<FakeSearchIndex>();
        return slot;
    }
    // The cast to a reference throws std::bad_cast if a test has put a real index under this name.
    FakeSearchIndex& fakeIndex() { return dynamic_cast<FakeSearchIndex&>(*indexNamed("app.murmelo.library")); }

    // The clock and uptime are passed as functions that look at the fixture on each call, while
    // russian is copied once. The lambdas capture this, so the result must not outlive the
    // fixture.
    Transcripts::System system() {
        Transcripts::System s;
        s.fileManager = fm;
        s.trash = trash;
        s.now = [this] { return Date(std::chrono::milliseconds(clockMs.load())); };
        s.timeZone = murmelo::TimeZone::utc();
        s.russian = russian;
        s.uptime = [this] { return uptime; };
        // The work runs inside the call, on whichever thread handed it over, so onEvent is not
        // tied to the test's thread.
        s.onMain = [](std::function<void()> work) { work(); };
        s.icons = std::make_shared<murmelo::library::AppIcons>(iconSource);
        s.panel = panel;
        s.reveal = reveal;
        s.log = [this](std::string_view line) {
            std::lock_guard lock(eventMutex);
            logs.emplace_back(line);
        };
        s.openIndex = [this](std::string_view name) { return indexNamed(name); };
        return s;
    }

    void make() {
        auto s = system();
        // The indexer copies openIndex and log out of s here, so this has to come before s is
        // moved into the facade below.
        spotlight = std::make_shared<Spotlight>(mode, s.openIndex, s.log);
        t = std::make_shared<Transcripts>(root, defaults, spotlight, std::move(s));
        // Set only after the constructor has returned, so an event raised during construction
        // would not be recorded.
        t->onEvent = [this](const Json& event) {
            std::lock_guard lock(eventMutex);
            events.push_back(event);
        };
    }
    void SetUp() override { make(); }

    // Everything queued has run: the store, then the indexer.
    void settle() {
        // The store is drained first because its work can hand items to the indexer. In the other
        // order those items could still be waiting when this returns.
        t->waitForStore();
        spotlight->waitUntilIdle();
    }
    // The old facade and indexer are both released before make() runs, so two of them never work
    // on the folder at once. Events and logs recorded so far are kept.
    void relaunch() {
        settle();
        t.reset();
        spotlight.reset();
        make();
    }
    void advance(double seconds) { clockMs += static_cast<std::int64_t>(seconds * 1000); }

    std::vector<Json> takeEvents() {
        std::lock_guard lock(eventMutex);
        // Hands the list over and leaves an empty one under a single lock, so no event is lost or
        // returned twice.
        return std::exchange(events, {});
    }
    std::vector<std::string> indexedIds() {
        std::vector<std::string> ids;
        for (const auto& [id, item] : fakeIndex().items()) ids.push_back(id);
        return ids;
    }
    std::optional<Transcripts::Found> found(const std::string& id) {
        return answer<std::optional<Transcripts::Found>>([&](auto done) { t->record(id, done); });
    }
    std::optional<std::string> exported(const std::string& id, Transcripts::ExportFormat format) {
        return answer<std::optional<std::string>>([&](auto done) { t->exportRecord(id, format, done); });
    }
    Transcripts::Page page(std::optional<std::string> query = std::nullopt) {
        return answer<Transcripts::Page>([&](auto done) { t->list(query, 0, 50, done); });
    }
    // A live record of Zoom with the given rows, closed.
    std::string recordLive(const std::vector<Row>& rows, double startSec = 0) {
        // Begin, rows, end and close follow in the order of a real session. Nothing is waited for
        // here, so settle() is still needed before looking at the outcome.
        const auto id = t->beginLive(murmelo::AppRef{"us.zoom.xos", "zoom.us"}, "whisper", {"en"}, true, at(startSec));
        for (const auto& r : rows) t->add(r, id);
        t->end(id);
        t->close(id);
        return id;
    }
    // A finished record on disk, written as the store writes it.
    void putRecord(LibraryMeta meta, const std::vector<StoredRow>& rows) const {
        // The count is taken from the rows whatever the caller set, so that meta.json and
        // rows.jsonl agree.
        meta.rowCount = static_cast<std::int64_t>(rows.size());
        auto enc = murmelo::LibraryCoding::encoder();
        fs::create_directories(root / "sessions" / meta.id);
        ScratchFolder::write(root / "sessions" / meta.id / "meta.json", enc.encode(meta));
        std::string lines;
        // Each row is one line of JSON with a newline after it, the last included; without rows
        // the file is empty.
        for (const auto& r : rows) lines += enc.encode(r) + "\n";
        ScratchFolder::write(root / "sessions" / meta.id / "rows.jsonl", lines);
    }
};

} // namespace testsupport
