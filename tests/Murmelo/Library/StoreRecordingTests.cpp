// Recording a transcript: begin, append with its flush and note cadence, end, close, and write
// failures at every step, a full disk included.
#include "StoreFixture.h"

using namespace testsupport;
using Kind = LibraryStore::Change::Kind;

using StoreRecording = StoreFixture;

// Drives a record through begin, append, end and close and checks after each step what is in
// memory, on disk and in the change events. Appending stores the row at once, while meta and index
// follow on a flush timer and the note on a slower one, so the tests move the clock by hand.
// Injected faults show that a failed step is reported without losing the record. Transient records
// and those of a newer format take the same calls but leave no record files.
TEST_F(StoreRecording, BeginWritesFolderMetaIndexAndRefusesAKnownId) {
    auto a = record(idAt(0), 0);
    store->begin(a, true);
    EXPECT_EQ(read(folderOf(a.id) / "rows.jsonl"), "");
    EXPECT_EQ(metaOnDisk(a.id), a);
    EXPECT_EQ(indexOnDisk().size(), 1u);
    EXPECT_EQ(changes, std::vector{LibraryStore::Change::upsert(a)});

    auto other = a;
    other.title = "Other";
    store->begin(other, true);
    // This folder has no record in memory. Its mere presence is enough for begin to refuse the id,
    // so nothing in it can be overwritten.
    auto orphan = record(idAt(5), 5);
    fs::create_directories(folderOf(orphan.id));
    store->begin(orphan, true);
    EXPECT_EQ(countLogs("library: a record with this id exists already, not replaced"), 2);
    EXPECT_EQ(store->meta(a.id)->title, "Weekly sync");
    EXPECT_FALSE(store->meta(orphan.id));
}

TEST_F(StoreRecording, FlushEveryFiveSecondsNoteEveryThirty) {
    auto a = record(idAt(0), 0);
    store->begin(a, true);
    changes.clear();
    const auto metaBefore = read(folderOf(a.id) / "meta.json");

    advance(1);
    store->append(row("first", 0, 1), a.id);
    EXPECT_EQ(changes.size(), 0u) << "the first flush comes 5 s after begin";
    EXPECT_EQ(read(folderOf(a.id) / "meta.json"), metaBefore);

    advance(4);
    // At 5 s the flush is due and saves the count for both rows in one write, with a single change
    // event.
    store->append(row("second", 1, 2, "mic"), a.id);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(metaOnDisk(a.id).rowCount, 2);
    EXPECT_TRUE(metaOnDisk(a.id).both);

    advance(1);
    store->append(row("  \n\t ", 2, 3), a.id);
    store->append(row("third", 2, 7.5), a.id);
    store->append(row("lost", 0, 1), idAt(99));
    // Only 1 s has passed since the last flush, so no event follows. The blank row and the row for
    // an unknown id are dropped, which leaves a count of 3 in memory, and the duration follows the
    // latest row's end.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(store->meta(a.id)->rowCount, 3);
    EXPECT_EQ(store->meta(a.id)->durationSec, 7.5);
    EXPECT_FALSE(store->meta(a.id)->note);

    advance(24); // 30 s after begin
    store->append(row("fourth", 8, 9), a.id);
    // Flush and note fall due together (1 + 4 + 1 + 24 = 30 s) and still give one event, with the
    // note reference already in the saved meta.
    EXPECT_EQ(changes.size(), 2u);
    ASSERT_TRUE(store->meta(a.id)->note);
    EXPECT_TRUE(fs::exists(notePathOf(a.id)));
    EXPECT_EQ(metaOnDisk(a.id).note, store->meta(a.id)->note);
}

TEST_F(StoreRecording, EndSetsWallClockDurationAndCloseDropsEmptyRecords) {
    auto a = record(idAt(0), 0);
    store->begin(a, true);
    store->append(row("hello", 0, 50), a.id);
    advance(12);
    store->end(a.id);
    auto ended = *store->meta(a.id);
    EXPECT_EQ(ended.status, LibraryStatus::done);
    // end replaces the duration taken from rows (50) with the time passed since the start (12).
    EXPECT_EQ(ended.durationSec, 12);
    EXPECT_EQ(ended.endedAt, clock);
    EXPECT_TRUE(ended.note);
    auto closed = store->close(a.id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, *store->meta(a.id));

    // The clock went backwards: no negative duration.
    auto b = record(idAt(100), 100);
    store->begin(b, true);
    store->end(b.id);
    EXPECT_EQ(store->meta(b.id)->durationSec, 0);
    changes.clear();
    // Ended and without rows: close deletes the folder, sends a remove event and returns nothing.
    EXPECT_FALSE(store->close(b.id));
    EXPECT_FALSE(fs::exists(folderOf(b.id)));
    EXPECT_EQ(changes, std::vector{LibraryStore::Change::remove(b.id)});

    // Still live without rows (no end): kept.
    auto c = record(idAt(200), 200);
    store->begin(c, true);
    EXPECT_TRUE(store->close(c.id));
    EXPECT_TRUE(fs::exists(folderOf(c.id)));

    auto f = record(idAt(300), 300, LibraryStatus::transcribing, LibraryMeta::Kind::file);
    store->begin(f, true);
    store->end(f.id);
    // For a file record end sets only the end time and leaves the status alone.
    EXPECT_EQ(store->meta(f.id)->status, LibraryStatus::transcribing);
    EXPECT_TRUE(store->meta(f.id)->endedAt);
}

TEST_F(StoreRecording, BothSurvivesARestartAndADeletedRowsFileIsMadeAgain) {
    auto a = record(idAt(0), 0);
    a.both = true;
    store->begin(a, true);
    relaunch();
    store->append(row("only app", 0, 1), a.id);
    // The flag is read back from the saved meta, not worked out from the rows that arrive after
    // the restart.
    EXPECT_TRUE(store->meta(a.id)->both);
    fs::remove(folderOf(a.id) / "rows.jsonl");
    store->append(row("again", 1, 2), a.id);
    EXPECT_EQ(store->rows(a.id).size(), 1u);
}

TEST_F(StoreRecording, RecordsOfANewerFormatAreNeverWritten) {
    auto a = record(idAt(0), 0, LibraryStatus::live);
    a.v = 2;
    store->begin(a, true);
    EXPECT_FALSE(fs::exists(folderOf(a.id) / "meta.json"));
    store->append(row("x", 0, 1), a.id);
    store->end(a.id);
    // The record exists in memory, so close returns it, but neither the row nor the end was taken
    // in.
    EXPECT_TRUE(store->close(a.id));
    EXPECT_EQ(store->rows(a.id).size(), 0u);
    EXPECT_EQ(store->meta(a.id)->status, LibraryStatus::live);
}

// Each step name a failure can report, with the call that makes it fail.
TEST_F(StoreRecording, EveryFailedStepIsLoggedAndReportedOncePerRecord) {
    struct Case {
        std::string step;
        Op op;
        std::string where;
    };
    for (const auto& c : std::vector<Case>{{"begin", Op::createFile, "rows.jsonl"},
                                           {"begin", Op::createDirectories, "sessions"},
                                           {"meta", Op::writeAtomically, "meta.json"},
                                           {"index", Op::writeAtomically, "index.json"},
                                           {"row", Op::append, "rows.jsonl"},
                                           {"note", Op::writeAtomically, ".md"}}) {
        fs::remove_all(root);
        // Set before relaunch so the new store runs with the fault from its start. Logs and
        // failures are cleared afterwards, which keeps anything reported while loading out of the
        // counts.
        fm->failWhere(c.op, c.where);
        relaunch();
        logs.clear();
        failures.clear();
        auto a = record(idAt(0), 0);
        store->begin(a, true);
        for (int i = 0; i < 3; ++i) {
            // 31 s exceeds both the 5 s flush and the 30 s note interval, so a failing step gets
            // several chances to be reported twice.
            advance(31);
            store->append(row("row " + std::to_string(i), i, i + 1), a.id);
        }
        EXPECT_GE(countLogs("library: write failed (" + c.step + ")"), 1) << c.step;
        // Index failures belong to no single record, so they are passed on each time, in addition
        // to any others.
        if (c.step == "index") {
            EXPECT_GE(failures.size(), 2u);
        } else {
            EXPECT_EQ(failures, std::vector<std::optional<std::string>>{a.id}) << c.step;
        }
        EXPECT_TRUE(store->meta(a.id)) << c.step;
        fm->fails = nullptr;
        // The clock has run 93 s by now and must return to the start time that the next case uses.
        clock = at(0);
    }
}

TEST_F(StoreRecording, DiskFullLosesNoAcceptedRowKeepsTheIndexAndReportsOnce) {
    auto a = record(idAt(0), 0);
    store->begin(a, true);
    for (int i = 0; i < 3; ++i) {
        advance(2);
        store->append(row("before " + std::to_string(i), i, i + 1), a.id);
    }
    fm->diskFull = true;
    // Twenty rows over 40 s cross the flush and note intervals several times, so more than the row
    // append meets the full disk.
    for (int i = 0; i < 20; ++i) {
        advance(2);
        store->append(row("during " + std::to_string(i), 10 + i, 11 + i), a.id);
    }
    EXPECT_EQ(std::count(failures.begin(), failures.end(), std::optional<std::string>(a.id)), 1);
    // Decoding still works because a failed atomic write leaves the earlier file in place.
    EXPECT_NO_THROW(indexOnDisk());
    EXPECT_NO_THROW(metaOnDisk(a.id));

    fm->diskFull = false;
    advance(2);
    store->append(row("after", 40, 41), a.id);
    auto rows = store->rows(a.id);
    // Three rows from before and one from after. Rows refused while the disk was full are not
    // counted in rowCount either, so meta and file agree.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].text, "before 2");
    EXPECT_EQ(rows[3].text, "after");
    EXPECT_EQ(store->meta(a.id)->rowCount, 4);
    // Every line on disk is whole.
    auto text = read(folderOf(a.id) / "rows.jsonl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST_F(StoreRecording, TransientRecordsGetEventsButNothingOnDisk) {
    auto t = record(idAt(0), 0, LibraryStatus::transcribing, LibraryMeta::Kind::file);
    store->begin(t, false);
    advance(31);
    store->append(row("x", 0, 1), t.id);
    // One event comes from begin and one from the append at 31 s. The index is written, but
    // without the transient record.
    EXPECT_EQ(countChanges(Kind::upsert), 2);
    EXPECT_FALSE(fs::exists(folderOf(t.id)));
    EXPECT_FALSE(fs::exists(store->appNotesURL()));
    EXPECT_EQ(read(root / "index.json"), "[]");
}

TEST_F(StoreRecording, WorkEnqueuedOnTheLibraryQueueRunsInOrder) {
    EXPECT_EQ(store->queue().label(), "mrm.library");
    auto a = record(idAt(0), 0);
    store->queue().async([&] { store->begin(a, true); });
    // i is captured by value because the loop moves on before the job runs. a and the store are
    // used by reference and must outlive the jobs.
    for (int i = 0; i < 20; ++i)
        store->queue().async([&, i] { store->append(row("row " + std::to_string(i), i, i + 1), a.id); });
    store->queue().async([&] {
        store->end(a.id);
        store->close(a.id);
    });
    // Waits behind all the jobs queued above, so it sees the closed record and keeps the test from
    // ending while they still use a.
    auto rows = store->queue().syncResult([&] { return store->rows(a.id); });
    ASSERT_EQ(rows.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(rows[i].text, "row " + std::to_string(i));
    EXPECT_EQ(metaOnDisk(a.id).status, LibraryStatus::done);
}
