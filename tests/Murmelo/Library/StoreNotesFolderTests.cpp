// Switching the notes folder: the launch check, a folder that goes away and comes back, the write
// probe after a refusal, choosing a folder and going back to the application's folder.
#include "StoreFixture.h"

#include "support/Files.h"

using namespace testsupport;
using Kind = LibraryStore::Change::Kind;
using Place = NoteRef::Place;

// Follows notes as they move between the application's folder and folders the user picks.
// finished() supplies records with a written note, and useNotesFolder() is then called with the
// folder, whether it can be reached, and whether the user is choosing it now or a check is
// running. The tests watch its return value, the reset event, each note's recorded place and the
// files themselves. Notes in the application's folder may be moved out, while files in a chosen
// folder are left there when another is picked.
class StoreNotesFolder : public StoreFixture {
protected:
    // Built from scratch, which the base class has already initialised by the time these members
    // are set.
    fs::path folder = scratch / "Notes";
    fs::path other = scratch / "Other";

    std::string finished(double startSec, int n) {
        auto m = record(idAt(startSec, n), startSec);
        store->begin(m, true);
        store->append(row("hello " + std::to_string(n), 0, 1), m.id);
        store->end(m.id);
        return m.id;
    }
    // Needs a known record that has a note, since both optionals are dereferenced unchecked.
    Place placeOf(const std::string& id) { return store->meta(id)->note->place; }
};

TEST_F(StoreNotesFolder, TheLaunchCheckOfAnUnchangedFolderMovesNothing) {
    auto a = finished(0, 1);
    EXPECT_TRUE(store->useNotesFolder(folder, true, true));
    relaunch();
    changes.clear();
    // Cleared after relaunch, so that only writes made by the folder check are counted.
    fm->calls.clear();
    EXPECT_TRUE(store->useNotesFolder(folder, true, false));
    EXPECT_EQ(changes, std::vector{LibraryStore::Change::reset()});
    EXPECT_EQ(fm->calls[Op::writeAtomically], 0);
    changes.clear();
    // Repeating the same state returns false and sends no event. The first check after a relaunch
    // returned true because the new store had not been told of the folder yet.
    EXPECT_FALSE(store->useNotesFolder(folder, true, false));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(placeOf(a), Place::folder);
}

TEST_F(StoreNotesFolder, AFolderThatGoesAndComesBackGetsItsNotesAndAwayNotesBack) {
    auto a = finished(0, 1);
    store->useNotesFolder(folder, true, true);
    auto inFolder = *store->meta(a)->note;
    changes.clear();

    EXPECT_TRUE(store->useNotesFolder(folder, false, false));
    EXPECT_FALSE(store->folderAvailable());
    // Losing the folder moves nothing by itself: the reference still names the file there until
    // the note is next written.
    EXPECT_EQ(placeOf(a), Place::folder);
    EXPECT_EQ(changes, std::vector{LibraryStore::Change::reset()});

    // Rows arrive while the folder is away: the note goes to the application's folder.
    advance(40);
    store->append(row("more", 2, 3), a);
    store->writeNote(a);
    EXPECT_EQ(placeOf(a), Place::app);
    EXPECT_EQ(store->meta(a)->awayNote, inFolder);
    auto appCopy = notePathOf(a);

    EXPECT_TRUE(store->useNotesFolder(folder, true, false));
    auto m = *store->meta(a);
    EXPECT_EQ(m.note->place, Place::folder);
    // The note takes back its old name instead of a numbered one, because awayNote remembered
    // which file was its own. The copy in the application's folder is then removed.
    EXPECT_EQ(m.note->name, inFolder.name);
    EXPECT_FALSE(m.awayNote);
    EXPECT_FALSE(fs::exists(appCopy));
    EXPECT_EQ(read(folder / inFolder.name), *store->markdown(a));
    EXPECT_EQ(filesUnder(folder).size(), 1u);
    EXPECT_EQ(metaOnDisk(a), m);
}

TEST_F(StoreNotesFolder, ARefusedFolderIsTrustedAgainOnlyAfterAProbe) {
    auto a = finished(0, 1);
    store->useNotesFolder(folder, true, true);
    fm->failWhere(Op::writeAtomically, folder.string());
    advance(40);
    store->append(row("more", 2, 3), a);
    store->writeNote(a);
    ASSERT_EQ(placeOf(a), Place::app);

    // The probe fails too: the notes stay where they are.
    fm->fails = [this](Op op, const fs::path& p) {
        return (op == Op::write || op == Op::writeAtomically) && p.string().find(folder.string()) == 0;
    };
    EXPECT_FALSE(store->useNotesFolder(folder, true, false));
    EXPECT_FALSE(store->folderAvailable());
    EXPECT_EQ(placeOf(a), Place::app);

    fm->fails = nullptr;
    fm->calls.clear();
    EXPECT_TRUE(store->useNotesFolder(folder, true, false));
    // The single plain write is the probe. It runs only because the folder had refused a note
    // before.
    EXPECT_EQ(fm->calls[Op::write], 1);
    EXPECT_TRUE(store->folderAvailable());
    EXPECT_EQ(placeOf(a), Place::folder);
    // rfind from position 0 can match only at the start of the name, so this shows that the probe
    // file was removed again.
    for (const auto& name : filesUnder(folder)) EXPECT_EQ(name.rfind(".murmelo-check-", 0), std::string::npos);
}

TEST_F(StoreNotesFolder, ChoosingAndLeavingFoldersKeepsTheUsersFiles) {
    auto a = finished(0, 1);
    auto b = finished(60, 2);
    auto empty = record(idAt(120, 3), 120, LibraryStatus::done);
    store->begin(empty, true);
    auto newer = record(idAt(180, 4), 180, LibraryStatus::done);
    newer.v = 2;
    newer.note = NoteRef{Place::app, "old.md", "x", at(0)};
    putRecord(newer, {row("x", 0, 1)});
    relaunch();
    // Note paths are taken before the switch, because notePathOf follows the record's current
    // reference.
    auto appNoteB = notePathOf(b);
    write(notePathOf(a), "edited");
    auto editedA = notePathOf(a);

    EXPECT_TRUE(store->useNotesFolder(folder, true, true));
    EXPECT_EQ(placeOf(b), Place::folder);
    EXPECT_FALSE(fs::exists(appNoteB));
    EXPECT_EQ(read(editedA), "edited");
    EXPECT_EQ(placeOf(a), Place::folder) << "a fresh note; the edited one stays where it was";
    EXPECT_FALSE(store->meta(empty.id)->note);
    // A record of a newer format is not rewritten, so its reference stays as planted.
    EXPECT_EQ(store->meta(newer.id)->note->place, Place::app);

    auto inFolder = folder / store->meta(b)->note->name;
    EXPECT_TRUE(store->useNotesFolder(other, true, true));
    EXPECT_EQ(placeOf(b), Place::folder);
    EXPECT_TRUE(fs::exists(other / store->meta(b)->note->name));
    // Unlike the copy in the application's folder, the one in the folder being left stays.
    EXPECT_TRUE(fs::exists(inFolder));

    EXPECT_TRUE(store->useNotesFolder(std::nullopt, false, true));
    EXPECT_TRUE(store->folderAvailable());
    EXPECT_EQ(placeOf(b), Place::app);
    EXPECT_TRUE(fs::exists(notePathOf(b)));
    // The notes of a and b both remain after going back to the application's folder.
    EXPECT_EQ(filesUnder(other).size(), 2u);
    EXPECT_EQ(read(editedA), "edited");
}
