// Note files: names, rewrites, files the user edited, the chosen folder refusing a note.
#include "StoreFixture.h"

#include "MurmeloCore/Library/NoteNames.h"
#include "support/Files.h"

using namespace testsupport;
using murmelo::LibraryHash;
using Kind = LibraryStore::Change::Kind;

// Covers the Markdown note kept for a record: when one is written, how it is named, and when an
// existing file may be replaced. finished() takes a record through begin, append and end, and end
// writes the note. The record's meta then holds a reference with place, name and hash, and the
// tests compare that reference with the files after a rename, a user's edit, a change of time zone
// or a refused write.
class StoreNotes : public StoreFixture {
protected:
    // A finished record with one row, its note written.
    std::string finished(double startSec, int n = 1, std::string title = "Weekly sync") {
        auto m = record(idAt(startSec, n), startSec);
        m.title = std::move(title);
        store->begin(m, true);
        store->append(row("hello there", 0, 1), m.id);
        store->end(m.id);
        return m.id;
    }
};

TEST_F(StoreNotes, NoNoteWithoutRowsForTransientOrNewerRecords) {
    auto empty = record(idAt(0, 1), 0);
    store->begin(empty, true);
    store->writeNote(empty.id);
    auto t = record(idAt(0, 2), 0, LibraryStatus::transcribing, LibraryMeta::Kind::file);
    store->begin(t, false);
    store->append(row("x", 0, 1), t.id);
    store->writeNote(t.id);
    auto newer = record(idAt(0, 3), 0, LibraryStatus::done);
    // A format number above the store's own makes the record read-only. It is therefore planted
    // with putRecord and picked up by relaunch, because begin would write no meta file for it.
    newer.v = 2;
    putRecord(newer, {row("x", 0, 1)});
    relaunch();
    store->writeNote(newer.id);
    EXPECT_FALSE(fs::exists(store->appNotesURL()));
    // An unknown id yields no value at all, while a known record without rows yields empty text.
    EXPECT_FALSE(store->markdown(idAt(50)));
    EXPECT_EQ(store->plainText(empty.id), "");
}

TEST_F(StoreNotes, WritesOnceNamesByStartMinuteAndNumbersClashes) {
    auto a = finished(0, 1);
    auto path = notePathOf(a);
    EXPECT_EQ(path.filename(), "2024-05-01 07-30 Weekly sync.md");
    EXPECT_EQ(read(path), *store->markdown(a));
    EXPECT_EQ(store->meta(a)->note->sha256, LibraryHash::sha256Hex(read(path)));
    // Atomic writes are counted around a repeated writeNote: with nothing changed, neither the
    // note nor the meta file is written again.
    auto writes = fm->calls[Op::writeAtomically];
    store->writeNote(a);
    EXPECT_EQ(fm->calls[Op::writeAtomically], writes);

    // b starts 20 s after a, within the same minute and under the same title, so the wanted name
    // is taken and " 2" is added.
    auto b = finished(20, 2);
    EXPECT_EQ(notePathOf(b).filename(), "2024-05-01 07-30 Weekly sync 2.md");

    // A stranger's file under the wanted name is not overwritten.
    write(store->appNotesURL() / "2024-05-01 07-31 Weekly sync.md", "mine");
    // A start at 70 s falls in minute 07-31, whose name the planted file already holds.
    auto c = finished(70, 3);
    EXPECT_EQ(notePathOf(c).filename(), "2024-05-01 07-31 Weekly sync 2.md");
    EXPECT_EQ(read(store->appNotesURL() / "2024-05-01 07-31 Weekly sync.md"), "mine");
}

TEST_F(StoreNotes, ARenamedRecordMovesItsUnchangedNoteAndAnEditedNoteIsLeftAlone) {
    auto a = finished(0);
    auto old = notePathOf(a);
    store->rename(a, "Planning");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(notePathOf(a).filename(), "2024-05-01 07-30 Planning.md");

    // The file no longer matches the hash in the record's note reference. From here on the store
    // neither overwrites it nor puts a second note beside it, which the unchanged file list shows.
    write(notePathOf(a), "edited by the user");
    auto before = filesUnder(store->appNotesURL());
    advance(40);
    store->append(row("more", 2, 3), a);
    store->writeNote(a);
    EXPECT_EQ(read(notePathOf(a)), "edited by the user");
    EXPECT_EQ(filesUnder(store->appNotesURL()), before);
}

TEST_F(StoreNotes, ANoteWrittenUnderAnotherTimeZoneGetsANewStamp) {
    auto a = finished(0);
    auto oldPath = notePathOf(a);
    auto moscow = murmelo::TimeZone::named("Europe/Moscow");
    ASSERT_TRUE(moscow);
    // Same root and clock, but a zone three hours ahead of UTC: the start at 07:30 UTC is now
    // stamped 10-30. The note is unedited, so it moves and the old name disappears.
    store = std::make_unique<LibraryStore>(root, fm, [this] { return clock; }, *moscow, nullptr,
                                           [this](std::string_view l) { logs.emplace_back(l); });
    advance(40);
    store->append(row("more", 2, 3), a);
    store->writeNote(a);
    EXPECT_EQ(notePathOf(a).filename(), "2024-05-01 10-30 Weekly sync.md");
    EXPECT_FALSE(fs::exists(oldPath));
}

TEST_F(StoreNotes, AChosenFolderThatRefusesFallsBackOnceAndKeepsTheAwayNote) {
    auto folder = scratch / "Notes";
    auto a = finished(0, 1);
    store->useNotesFolder(folder, true, true);
    ASSERT_EQ(store->meta(a)->note->place, NoteRef::Place::folder);
    // A copy, because the record's own reference changes once the folder refuses. It is compared
    // with awayNote below.
    auto inFolder = *store->meta(a)->note;

    fm->failWhere(Op::writeAtomically, folder.string());
    changes.clear();
    advance(40);
    store->append(row("more", 2, 3), a);
    store->writeNote(a);
    // By now the folder is marked unavailable, so b's note goes straight to the application's
    // folder, without a second log line or reset.
    auto b = finished(100, 2);
    EXPECT_EQ(countLogs("library: notes folder not writable, using the app's folder"), 1);
    EXPECT_FALSE(store->folderAvailable());
    EXPECT_EQ(countChanges(Kind::reset), 1);
    EXPECT_EQ(store->meta(a)->note->place, NoteRef::Place::app);
    EXPECT_EQ(store->meta(a)->awayNote, inFolder);
    EXPECT_TRUE(fs::exists(folder / inFolder.name));
    EXPECT_EQ(store->meta(b)->note->place, NoteRef::Place::app);
}

TEST_F(StoreNotes, AFailedWriteToTheAppFolderIsReportedAndChangesNothing) {
    // The filter hits only note files. Meta and index writes succeed, so the callback gets a
    // single id, and the reference stays unset because no note was stored.
    fm->failWhere(Op::writeAtomically, ".md");
    auto a = finished(0);
    EXPECT_FALSE(store->meta(a)->note);
    EXPECT_EQ(countLogs("library: write failed (note)"), 1);
    EXPECT_EQ(failures, std::vector<std::optional<std::string>>{a});
}

TEST_F(StoreNotes, PlainTextJoinsParagraphs) {
    auto m = record(idAt(0), 0);
    store->begin(m, true);
    store->append(row("one", 0, 1), m.id);
    // The silence from 1 s to 30 s starts a new paragraph, which plain text separates with a blank
    // line.
    store->append(row("two", 30, 31), m.id);
    EXPECT_EQ(store->plainText(m.id), "one\n\ntwo");
}
