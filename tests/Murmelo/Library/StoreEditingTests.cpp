// Rename, call notes, delete, delete-all and the retention purge.
#include "StoreFixture.h"

#include "support/Files.h"

using namespace testsupport;
using murmelo::JSONValue;
using murmelo::TitleSource;
using Kind = LibraryStore::Change::Kind;

// Records here are made through the store, then changed through it or behind its back on disk.
// Events pile up in the fixture's vectors, so tests that compare changes exactly clear them after
// the set-up.
class StoreEditing : public StoreFixture {
protected:
    // Leaves a record with one row that starts and ends at startSec, since the clock stands still
    // between begin and end. The app reference is what later gives the automatic title "Zoom
    // call". A status other than done is written straight to disk and read by a new store, so such
    // a call also replaces the store object.
    std::string finished(double startSec, int n = 1, LibraryStatus status = LibraryStatus::done) {
        clock = at(startSec);
        auto m = record(idAt(startSec, n), startSec);
        m.app = murmelo::AppRef{"us.zoom.xos", "zoom.us"};
        store->begin(m, true);
        store->append(row("hello there", 0, 1), m.id);
        store->end(m.id);
        store->close(m.id);
        if (status != LibraryStatus::done) {
            auto meta = *store->meta(m.id);
            meta.status = status;
            putRecord(meta, store->rows(m.id));
            // The index still lists the record as done. With it gone, the new store has to take
            // the status from the altered meta.json.
            fs::remove(root / "index.json");
            relaunch();
        }
        return m.id;
    }
    fs::path appNote(const std::string& name) { return store->appNotesURL() / name; }
};

TEST_F(StoreEditing, RenameCleansTheTitleOrRestoresTheAutomaticOne) {
    auto a = finished(0);
    changes.clear();
    auto renamed = store->rename(a, "  Budget review \n");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "Budget review");
    EXPECT_EQ(renamed->titleSource, TitleSource::user);
    EXPECT_EQ(metaOnDisk(a).title, "Budget review");
    EXPECT_EQ(changes, std::vector{LibraryStore::Change::upsert(*renamed)});
    // The only row says "hello there", so this match comes from the new title.
    EXPECT_EQ(store->list("budget", 0, 10).total, 1);

    // A blank title is a request for the automatic one, not an error. The note file follows: its
    // name joins the start time, 07:30 UTC, and the title.
    auto automatic = store->rename(a, "   ");
    EXPECT_EQ(automatic->title, "Zoom call");
    EXPECT_EQ(automatic->titleSource, TitleSource::autoTitle);
    EXPECT_EQ(notePathOf(a).filename(), "2024-05-01 07-30 Zoom call.md");

    // A title over the limit is shortened, not refused: 300 letters become 200. An unknown id
    // gives an empty result.
    auto longer = store->rename(a, std::string(300, 'x') + "\x01");
    EXPECT_EQ(longer->title, std::string(200, 'x'));
    EXPECT_FALSE(store->rename(idAt(999, 9), "x"));
}

TEST_F(StoreEditing, RenameMovesAnEditedNoteWithoutRewritingIt) {
    auto a = finished(0);
    auto original = notePathOf(a);
    // The edited text must survive the rename, so the file is moved as it stands. The wanted name
    // is taken by the next file, so the note gets the suffix 2 and neither file is overwritten.
    write(original, "my own words");
    write(appNote("2024-05-01 07-30 Budget.md"), "someone else's");
    auto renamed = store->rename(a, "Budget");
    EXPECT_EQ(renamed->note->name, "2024-05-01 07-30 Budget 2.md");
    EXPECT_EQ(read(appNote("2024-05-01 07-30 Budget 2.md")), "my own words");
    EXPECT_FALSE(fs::exists(original));
    EXPECT_EQ(renamed->note->sha256, store->meta(a)->note->sha256);

    // The user deleted the note: a new one is written.
    fs::remove(appNote("2024-05-01 07-30 Budget 2.md"));
    EXPECT_TRUE(fs::exists(notePathOf(a)) == false);
    store->rename(a, "Again");
    EXPECT_TRUE(fs::exists(appNote("2024-05-01 07-30 Again.md")));
}

TEST_F(StoreEditing, RenameNeverMovesAFileNamedOutsideTheNotesFolder) {
    auto a = finished(0);
    auto outside = store->appNotesURL().parent_path() / "x";
    write(outside, "not a note");
    auto meta = *store->meta(a);
    // Seen from the notes folder, this name leads to the file written above. Following it on
    // rename would move a file that is not a note.
    meta.note->name = "../x";
    putRecord(meta, store->rows(a));
    fs::remove(root / "index.json");
    relaunch();
    auto renamed = store->rename(a, "Budget");
    EXPECT_EQ(read(outside), "not a note");
    // The record gets a new note inside the folder and its reference is replaced, so the delete
    // that follows leaves the outside file alone too.
    EXPECT_EQ(renamed->note->name, "2024-05-01 07-30 Budget.md");
    store->deleteRecord(a);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(StoreEditing, RenameWithoutANoteWritesNoNote) {
    auto m = record(idAt(0), 0, LibraryStatus::done);
    putRecord(m, {});
    relaunch();
    // A rename updates a note that the record already refers to; it does not create the first one,
    // nor the notes folder.
    EXPECT_TRUE(store->rename(m.id, "New"));
    EXPECT_FALSE(fs::exists(store->appNotesURL()));
    EXPECT_EQ(metaOnDisk(m.id).title, "New");
    EXPECT_EQ(countChanges(Kind::upsert), 1);
}

TEST_F(StoreEditing, SetNotesStoresAndClearsWithoutEvents) {
    auto a = finished(0);
    changes.clear();
    // Notes are saved in meta.json and in the index, and nullopt clears them. Neither step sends a
    // change, unlike a rename.
    auto withNotes = store->setNotes(a, JSONValue(JSONValue::Object{{"gist", "plans"}}));
    EXPECT_TRUE(metaOnDisk(a).notes);
    EXPECT_TRUE(indexOnDisk()[0].notes);
    store->setNotes(a, std::nullopt);
    EXPECT_FALSE(metaOnDisk(a).notes);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(withNotes);
}

TEST_F(StoreEditing, DeleteMovesFolderAndUnchangedNoteToTheTrash) {
    auto busy = finished(0, 1, LibraryStatus::transcribing);
    auto a = finished(100, 2);
    auto b = finished(200, 3);
    EXPECT_FALSE(store->deleteRecord(busy));
    // The path has to be read before the delete, because notePathOf looks the record up in the
    // store.
    auto noteA = notePathOf(a);
    EXPECT_TRUE(store->deleteRecord(a));
    // The order counts in this comparison: the session folder goes first, then the note.
    EXPECT_EQ(trash.trashed, (std::vector<fs::path>{folderOf(a), noteA}));
    EXPECT_FALSE(store->meta(a));
    EXPECT_EQ(changes.back(), LibraryStore::Change::remove(a));

    auto noteB = notePathOf(b);
    write(noteB, "edited");
    // When the folder cannot be moved to the Trash, the record has to stay, or its files would be
    // left with no entry. The same delete works once the Trash does, and the edited note stays in
    // place.
    trash.fail = true;
    EXPECT_FALSE(store->deleteRecord(b));
    EXPECT_EQ(countLogs("library: could not move a session to the Trash"), 1);
    EXPECT_TRUE(store->meta(b));
    trash.fail = false;
    EXPECT_TRUE(store->deleteRecord(b));
    EXPECT_TRUE(fs::exists(noteB));
    EXPECT_EQ(indexOnDisk().size(), 1u);

    auto t = record(idAt(300, 4), 300, LibraryStatus::queued, LibraryMeta::Kind::file);
    // Begun with false, the record is held in memory without a folder, so its delete succeeds and
    // adds nothing to the Trash.
    store->begin(t, false);
    store->endFile(t.id, LibraryStatus::done);
    auto trashed = trash.trashed.size();
    EXPECT_TRUE(store->deleteRecord(t.id));
    EXPECT_EQ(trash.trashed.size(), trashed);
}

TEST_F(StoreEditing, DeleteAllKeepsBusyAndNewerRecordsAndNotesInTheUsersFolder) {
    auto live = record(idAt(0, 1), 0);
    store->begin(live, true);
    auto a = finished(100, 2);
    auto b = finished(200, 3);
    auto newer = record(idAt(300, 4), 300, LibraryStatus::done);
    // A record with v set to 2 counts as newer than this store knows: it is listed, but neither
    // deleted nor purged.
    newer.v = 2;
    putRecord(newer, {row("x", 0, 1)});
    auto folder = scratch / "Notes";
    store->useNotesFolder(folder, true, true);
    relaunch();
    store->useNotesFolder(folder, true, false);
    changes.clear();
    EXPECT_FALSE(store->deleteRecord(newer.id));
    auto deleted = store->deleteAll();
    // The ids come back newest first, while listeners get a single reset instead of a remove for
    // each record.
    EXPECT_EQ(deleted, (std::vector<std::string>{b, a}));
    EXPECT_EQ(changes, std::vector{LibraryStore::Change::reset()});
    EXPECT_TRUE(store->meta(live.id));
    EXPECT_TRUE(store->meta(newer.id));
    EXPECT_TRUE(fs::exists(folderOf(newer.id)));
    // Both notes of the deleted records remain, as they lie in the folder chosen by the user. The
    // index keeps the live and the newer record.
    EXPECT_EQ(filesUnder(folder).size(), 2u);
    EXPECT_EQ(indexOnDisk().size(), 2u);
}

TEST_F(StoreEditing, PurgeRemovesExpiredRecordsOutrightButNeverBusyOrNewerOnes) {
    auto old = finished(0, 1);          // ended at 0
    auto recent = finished(86400, 2);   // ended a day later
    auto busy = finished(10, 3, LibraryStatus::transcribing);
    auto newer = record(idAt(20, 4), 20, LibraryStatus::done);
    newer.v = 2;
    putRecord(newer, {row("x", 0, 1)});
    auto noEnd = record(idAt(30, 5), 30, LibraryStatus::failed);
    putRecord(noEnd, {});
    relaunch();
    auto oldNote = notePathOf(old);

    // With 30 days kept, the limit falls at second 31. The record ended at 0 is past it, and so is
    // the one without an end, judged by its start at 30. The busy one at 10 and the newer one at
    // 20 are old enough too, but are passed over.
    clock = at(30 * 86400.0 + 31); // 30 days and 1 s after the old ones ended
    // Zero or negative days turn the purge off; they do not mean that everything has expired.
    EXPECT_EQ(store->purgeCount(0), 0u);
    EXPECT_EQ(store->purgeCount(-5), 0u);
    EXPECT_TRUE(store->purge(0).empty());
    EXPECT_EQ(store->purgeCount(30), 2u);
    changes.clear();
    auto purged = store->purge(30);
    EXPECT_EQ(purged, (std::vector<std::string>{noEnd.id, old}));
    EXPECT_EQ(changes, (std::vector{LibraryStore::Change::remove(noEnd.id), LibraryStore::Change::remove(old)}));
    // A purge removes the folder and the unchanged note for good, without going through the Trash.
    EXPECT_TRUE(trash.trashed.empty());
    EXPECT_FALSE(fs::exists(folderOf(old)));
    EXPECT_FALSE(fs::exists(oldNote));
    for (const auto& id : {recent, busy, newer.id}) EXPECT_TRUE(store->meta(id)) << id;
    EXPECT_TRUE(fs::exists(folderOf(newer.id)));
}
