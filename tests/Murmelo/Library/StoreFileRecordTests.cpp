// File records (progress, continue, end) and the repair of interrupted records at launch.
#include "StoreFixture.h"

using namespace testsupport;
using Kind = LibraryStore::Change::Kind;

class StoreFileRecords : public StoreFixture {
protected:
    // The duration matters to the progress tests, as it is the upper bound for progress; 0 stands
    // for an unknown length.
    LibraryMeta fileRecord(double startSec, int n = 1, double durationSec = 60) {
        auto m = record(idAt(startSec, n), startSec, LibraryStatus::queued, LibraryMeta::Kind::file);
        m.file = murmelo::FileRef{"talk.mp3", "MP3", 1000, durationSec, false, "fp"};
        return m;
    }
};

TEST_F(StoreFileRecords, ProgressIsClampedAndAnnouncedAtMostEveryFiveSeconds) {
    auto f = fileRecord(0);
    store->begin(f, true);
    changes.clear();
    // The first progress also moves the record from queued to transcribing.
    store->setProgress(f.id, 10, false);
    EXPECT_EQ(store->meta(f.id)->status, LibraryStatus::transcribing);
    EXPECT_EQ(changes.size(), 1u) << "the first progress is announced at once";
    // Progress is saved to meta.json at each step, but announced less often. The first
    // announcement was at second 0, so the calls at seconds 1 to 4 stay silent and the one at
    // second 5 makes the second change.
    for (int i = 0; i < 5; ++i) {
        advance(1);
        store->setProgress(f.id, 11 + i, false);
        EXPECT_EQ(metaOnDisk(f.id).progressSec, 11 + i);
    }
    EXPECT_EQ(changes.size(), 2u);
    advance(1);
    // Only one second has passed since the last announcement, so it is the true argument that
    // forces this one.
    store->setProgress(f.id, 17, true);
    EXPECT_EQ(changes.size(), 3u);

    struct Case {
        double given, stored;
    };
    // Values are held between 0 and the 60 s duration: 90 becomes 60 and -3 becomes 0. NaN and
    // infinity count as no progress, so infinity gives 0 and not 60.
    for (auto c : std::vector<Case>{{90, 60}, {-3, 0}, {std::nan(""), 0}, {INFINITY, 0}}) {
        store->setProgress(f.id, c.given, true);
        EXPECT_EQ(store->meta(f.id)->progressSec, c.stored) << c.given;
    }
    // Without a known length there is no upper bound, so 90 is kept.
    auto unknownLength = fileRecord(100, 2, 0);
    store->begin(unknownLength, true);
    store->setProgress(unknownLength.id, 90, false);
    EXPECT_EQ(store->meta(unknownLength.id)->progressSec, 90);
}

TEST_F(StoreFileRecords, OperationsIgnoreLiveUnknownAndNewerRecords) {
    auto live = record(idAt(0), 0);
    store->begin(live, true);
    auto newer = fileRecord(50, 2);
    newer.v = 2;
    newer.status = LibraryStatus::transcribing;
    putRecord(newer, {row("x", 0, 1)});
    relaunch();
    // File operations must leave a live record, a record of a newer version and an unknown id as
    // they are, and answer with an empty result.
    for (const auto& id : {live.id, newer.id, idAt(999, 9)}) {
        store->setProgress(id, 5, true);
        EXPECT_FALSE(store->continueFile(id));
        EXPECT_FALSE(store->endFile(id, LibraryStatus::done));
    }
    EXPECT_EQ(*store->meta(live.id), live);
    EXPECT_EQ(*store->meta(newer.id), metaOnDisk(newer.id));
    EXPECT_TRUE(store->recoverFiles().empty());
    EXPECT_EQ(metaOnDisk(newer.id).status, LibraryStatus::transcribing);
}

TEST_F(StoreFileRecords, ContinueCutsRowsBackToTheSavedProgress) {
    auto f = fileRecord(0);
    f.status = LibraryStatus::partial;
    f.progressSec = 42.5;
    f.endedAt = at(100);
    // Work resumes at 42.5 s, so only rows that start before it are kept: 0 and 20 stay, 42.5 and
    // 50 go. Keeping the row at exactly 42.5 would give that stretch twice.
    putRecord(f, {row("a", 0, 5), row("b", 20, 25), row("c", 42.5, 45), row("d", 50, 55)});
    relaunch();
    EXPECT_TRUE(store->continueFile(f.id));
    auto m = *store->meta(f.id);
    EXPECT_EQ(m.rowCount, 2);
    EXPECT_EQ(m.status, LibraryStatus::queued);
    // The old end is cleared, since the record is waiting to run again.
    EXPECT_FALSE(m.endedAt);
    EXPECT_EQ(store->rows(f.id).size(), 2u);
    EXPECT_EQ(metaOnDisk(f.id).status, LibraryStatus::queued);

    // Rows all before the progress and a whole last line: the file stays as it is.
    auto before = read(folderOf(f.id) / "rows.jsonl");
    EXPECT_TRUE(store->continueFile(f.id));
    EXPECT_EQ(read(folderOf(f.id) / "rows.jsonl"), before);

    // A line cut off by a crash is dropped, so the next row does not glue onto it.
    write(folderOf(f.id) / "rows.jsonl", before + "{\"id\":\"cut");
    EXPECT_TRUE(store->continueFile(f.id));
    EXPECT_EQ(read(folderOf(f.id) / "rows.jsonl"), before);

    // Without progress nothing is kept.
    auto g = fileRecord(100, 2);
    g.status = LibraryStatus::failed;
    putRecord(g, {row("a", 0, 5)});
    relaunch();
    // The row starts at 0, which is not before a progress of 0, so it goes as well and leaves an
    // empty file.
    EXPECT_TRUE(store->continueFile(g.id));
    EXPECT_EQ(read(folderOf(g.id) / "rows.jsonl"), "");
    EXPECT_EQ(store->meta(g.id)->rowCount, 0);
}

TEST_F(StoreFileRecords, AFailedRowsRewriteStopsTheContinueAndReportsIt) {
    auto f = fileRecord(0);
    f.status = LibraryStatus::partial;
    f.progressSec = 10;
    putRecord(f, {row("a", 0, 5), row("b", 20, 25)});
    relaunch();
    auto lines = read(folderOf(f.id) / "rows.jsonl");
    // Row b starts at 20, past the progress of 10, so the file has to be rewritten and the fault
    // is hit. The status must not become queued over uncut rows, so memory and disk both stay as
    // they were.
    fm->failWhere(Op::writeAtomically, "rows.jsonl");
    EXPECT_FALSE(store->continueFile(f.id));
    EXPECT_EQ(countLogs("library: write failed (rows)"), 1);
    EXPECT_EQ(failures, std::vector<std::optional<std::string>>{f.id});
    EXPECT_EQ(store->meta(f.id)->status, LibraryStatus::partial);
    EXPECT_EQ(store->meta(f.id)->rowCount, 2);
    EXPECT_EQ(read(folderOf(f.id) / "rows.jsonl"), lines);
}

TEST_F(StoreFileRecords, EndFileFinishesWithAFinalStatusOnly) {
    auto f = fileRecord(0);
    store->begin(f, true);
    store->append(row("hello", 0, 1), f.id);
    // Queued and transcribing are not final, so they are refused and the status does not move.
    EXPECT_FALSE(store->endFile(f.id, LibraryStatus::transcribing));
    EXPECT_FALSE(store->endFile(f.id, LibraryStatus::queued));
    EXPECT_EQ(store->meta(f.id)->status, LibraryStatus::queued);
    advance(20);
    auto done = store->endFile(f.id, LibraryStatus::done);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, LibraryStatus::done);
    EXPECT_EQ(done->endedAt, clock);
    EXPECT_TRUE(done->note);
    EXPECT_EQ(metaOnDisk(f.id), *done);

    auto t = fileRecord(100, 2);
    store->begin(t, false);
    // For a record held only in memory the empty result is no refusal: its status still becomes
    // done.
    EXPECT_FALSE(store->endFile(t.id, LibraryStatus::done));
    EXPECT_EQ(store->meta(t.id)->status, LibraryStatus::done);
}

TEST_F(StoreFileRecords, LaunchRepairsFileAndLiveRecords) {
    auto transcribing = fileRecord(0, 1);
    transcribing.status = LibraryStatus::transcribing;
    auto queued = fileRecord(10, 2);
    queued.endedAt = at(500);
    auto live = record(idAt(20, 3), 20);
    auto emptyLive = record(idAt(30, 4), 30);
    auto newerLive = record(idAt(40, 5), 40);
    newerLive.v = 2;
    putRecord(transcribing, {row("a", 0, 1), row("b", 1, 2)});
    queued.rowCount = 9;
    putRecord(queued, {row("a", 0, 1)});
    // The length is rebuilt from the latest row end, 61.2 s, and the end time is the start at 20
    // plus that. Rows from both app and mic set the both flag.
    putRecord(live, {row("app", 0, 30), row("mic", 50, 61.2, "mic")});
    putRecord(emptyLive, {});
    putRecord(newerLive, {row("x", 0, 1)});
    relaunch();
    clock = at(1000);

    auto lives = store->recoverInterrupted();
    ASSERT_EQ(lives.size(), 1u);
    EXPECT_EQ(lives[0].status, LibraryStatus::interrupted);
    EXPECT_EQ(lives[0].durationSec, 61.2);
    EXPECT_EQ(lives[0].endedAt, at(20 + 61.2));
    EXPECT_TRUE(lives[0].both);
    EXPECT_TRUE(lives[0].note);
    // A live record without rows has nothing to recover, so it is removed with its folder. This is
    // also the only change sent by the live repair.
    EXPECT_FALSE(store->meta(emptyLive.id));
    EXPECT_FALSE(fs::exists(folderOf(emptyLive.id)));
    EXPECT_EQ(changes, std::vector{LibraryStore::Change::remove(emptyLive.id)});

    auto files = store->recoverFiles();
    ASSERT_EQ(files.size(), 2u);
    // Results come newest first, so the record started at 10 precedes the one at 0. An end time
    // already stored is kept; a missing one is set to the current clock.
    EXPECT_EQ(files[0].id, queued.id);
    EXPECT_EQ(files[0].endedAt, at(500));
    EXPECT_EQ(files[0].rowCount, 1);
    EXPECT_EQ(files[1].endedAt, clock);
    EXPECT_EQ(files[1].status, LibraryStatus::partial);
    EXPECT_EQ(countChanges(Kind::upsert), 2);
    EXPECT_EQ(store->meta(newerLive.id)->status, LibraryStatus::live);

    relaunch();
    EXPECT_EQ(store->meta(live.id)->status, LibraryStatus::interrupted);
    EXPECT_EQ(store->meta(queued.id)->status, LibraryStatus::partial);
    // Counting starts after the relaunch and the lookups, so it covers the repairs alone. A second
    // repair finds nothing to do and must not write.
    fm->calls.clear();
    EXPECT_TRUE(store->recoverInterrupted().empty());
    EXPECT_TRUE(store->recoverFiles().empty());
    EXPECT_EQ(fm->calls[Op::writeAtomically], 0);
}
