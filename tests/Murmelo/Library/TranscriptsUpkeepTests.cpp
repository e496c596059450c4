// The facade's file records, settings, launch, notes folder, search items and call notes.
#include "FacadeFixture.h"

using namespace testsupport;
using murmelo::FileRef;
using murmelo::JSONValue;

using TranscriptsUpkeep = FacadeFixture;

namespace {

// The default of 120 seconds is what the search item's text shows as "2 min".
FileRef mp3(double duration = 120) { return FileRef{"talk.mp3", "MP3", 1000, duration, false, "abc"}; }

} // namespace

TEST_F(TranscriptsUpkeep, FileRecordsWithAutosaveOffStayInMemory) {
    // The arguments are autosave, Spotlight and the days to keep. Spotlight stays on here, so the
    // empty index at the end is due to autosave being off.
    t->setSettings(false, true, 0);
    const auto id = t->beginFile(mp3(), "talk", {"en"});
    t->add(finalRow("f0-0", "from the file", 0, 2), id);
    t->setProgress(id, 30);
    settle();
    auto f = found(id);
    ASSERT_TRUE(f) << "the rows reach the store";
    EXPECT_EQ(f->rows.size(), 1u);
    EXPECT_EQ(f->meta.engine, "whisper");
    EXPECT_EQ(f->meta.status, LibraryStatus::transcribing);
    // The record can be found through the facade, yet it has no session folder on disk.
    EXPECT_FALSE(fs::exists(root / "sessions" / id));
    t->endFile(id, LibraryStatus::done);
    settle();
    EXPECT_TRUE(fakeIndex().batches().empty()) << "a transient record is never indexed";
}

TEST_F(TranscriptsUpkeep, EndFileIndexesWithABadgeAndEndFilesNowSavesPositions) {
    const auto a = t->beginFile(mp3(), "talk", {"en"});
    t->add(finalRow("f0-0", "first file words", 0, 2), a);
    t->endFile(a, LibraryStatus::done);
    t->endFile("20240501-073000-ffff", LibraryStatus::done); // never begun: nothing
    settle();
    ASSERT_EQ(indexedIds(), std::vector<std::string>{a});
    const auto item = fakeIndex().items().at(a);
    EXPECT_EQ(item.domain, "file");
    EXPECT_TRUE(item.thumbnailData);
    // A file record gets a badge made from its type, where a call gets the icon of its app.
    EXPECT_EQ(item.thumbnailData, murmelo::library::AppIcons::fileThumbnail("MP3"));
    // The first line joins kind, date and rounded length; the row text follows after a line break.
    EXPECT_EQ(item.contentDescription, "Audio file · 1 May 2024 · 2 min\nfirst file words");

    // A call with no positions must not shut the facade for later files: b and c are begun after
    // it and their rows are still stored.
    t->endFilesNow({});
    const auto b = t->beginFile(mp3(), "b", {});
    const auto c = t->beginFile(mp3(), "c", {});
    t->add(finalRow("f0-0", "b words", 0, 2), b);
    t->add(finalRow("f0-0", "c words", 0, 2), c);
    // Maps each id to the second reached. The record becomes partial with that value as
    // progressSec, so b stops at 41.5 and c at 12.
    t->endFilesNow({{b, 41.5}, {c, 12}});
    for (const auto& [id, sec] : std::vector<std::pair<std::string, double>>{{b, 41.5}, {c, 12}}) {
        // There is no settle() between endFilesNow and this read, so the first answer must already
        // hold the saved position.
        const auto meta = answer<std::optional<Transcripts::Found>>([&](auto done) { t->record(id, done); });
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->meta.status, LibraryStatus::partial);
        EXPECT_EQ(meta->meta.progressSec, sec);
    }
    // The id is still valid and the record exists, but a row added now is dropped: b keeps its one
    // row.
    t->add(finalRow("f1-0", "late", 3, 4), b);
    settle();
    EXPECT_EQ(found(b)->rows.size(), 1u) << "after endFilesNow the rows no longer reach the store";
}

TEST_F(TranscriptsUpkeep, SearchItemsSkipBusyEmptyAndLiveRecords) {
    // The icon has to be known before the record is indexed, because the item's thumbnail is made
    // from it.
    iconSource->apps["us.zoom.xos"] = "/apps/zoom.desktop";
    iconSource->icons["/apps/zoom.desktop"] = FakeIconSource::solid(128, 0xFF2D8CFF);
    const auto live = t->beginLive(murmelo::AppRef{"us.zoom.xos", "zoom.us"}, "whisper", {}, false, at(0));
    t->add(finalRow("a", "words", 0, 1), live);
    // The rename itself succeeds while the call is running; what must wait is the search item,
    // which later appears with this title.
    EXPECT_TRUE(answer<std::optional<LibraryMeta>>([&](auto done) { t->rename(live, "Renamed", done); }));
    settle();
    EXPECT_TRUE(fakeIndex().batches().empty()) << "a live record given a new title is not indexed";

    // The item is expected once the record has been both ended and closed.
    t->end(live);
    t->close(live);
    recordLive({}, 100); // no rows: removed, never indexed
    settle();
    EXPECT_EQ(indexedIds(), std::vector<std::string>{live});
    const auto item = fakeIndex().items().at(live);
    EXPECT_EQ(item.title, "Renamed");
    // The keywords take the app's display name, not the stored "zoom.us", plus the word for a
    // transcript in English and Russian.
    EXPECT_EQ(item.keywords, (std::vector<std::string>{"Zoom", "transcript", "расшифровка"}));
    // The 128 pixel icon must arrive as the same PNG bytes that AppIcons gives for size 64.
    EXPECT_EQ(item.thumbnailData, murmelo::library::AppIcons::png(FakeIconSource::solid(128, 0xFF2D8CFF), 64));

    // A finished record renamed is indexed again, under its new title.
    EXPECT_TRUE(answer<std::optional<LibraryMeta>>([&](auto done) { t->rename(live, "Again", done); }));
    settle();
    EXPECT_EQ(fakeIndex().items().at(live).title, "Again");
}

TEST_F(TranscriptsUpkeep, SpotlightSettingBeforeAndAfterLaunch) {
    const auto id = recordLive({finalRow("a", "words", 0, 1)});
    settle();
    ASSERT_EQ(indexedIds().size(), 1u);

    t->setSettings(true, false, 0); // before launch: the gate only
    settle();
    // Switching off before launch closes the gate but wipes nothing, so the item indexed earlier
    // is still there below.
    EXPECT_EQ(fakeIndex().deleteAlls(), 0);
    EXPECT_FALSE(spotlight->gate().isEnabled());
    recordLive({finalRow("a", "more", 0, 1)}, 50);
    settle();
    EXPECT_EQ(indexedIds().size(), 1u) << "Spotlight off: nothing is built";

    t->launch();
    t->setSettings(true, true, 0);
    settle();
    // The second record was made while the gate was closed, so a count of 2 proves that switching
    // on goes through the stored records again.
    EXPECT_EQ(indexedIds().size(), 2u) << "switched on after launch: everything again";
    // Repeating the same values comes first, so the single deleteAll counted below belongs to the
    // switch to off.
    t->setSettings(true, true, 0);
    t->setSettings(true, false, 0);
    settle();
    EXPECT_EQ(fakeIndex().deleteAlls(), 1);
    EXPECT_TRUE(indexedIds().empty());
    (void)id;
}

TEST_F(TranscriptsUpkeep, LaunchIndexesPendingRecordsOnceAndFullIndexOnlyWithoutVersion) {
    const auto kept = recordLive({finalRow("a", "kept", 0, 1)});
    const auto gone = recordLive({finalRow("a", "gone", 0, 1)}, 30);
    EXPECT_TRUE(answer<bool>([&](auto done) { t->remove(gone, done); }));
    // Both keys are set before relaunch() so that the new facade finds them at launch, as if left
    // by an earlier run. The pending list still names a removed record, which must yield no item.
    defaults.set("spotlightIndexVersion", 1);
    defaults.set("spotlightPending", Json{kept, gone});
    relaunch();
    // Recording may already have produced batches, so the checks count from here instead of from
    // zero.
    const std::size_t before = fakeIndex().batches().size();
    t->launch();
    // The second launch in the same run must add nothing: one batch in total.
    t->launch();
    settle();
    EXPECT_FALSE(defaults.object("spotlightPending"));
    ASSERT_EQ(fakeIndex().batches().size(), before + 1) << "the pending record only; version 1 needs no full pass";
    EXPECT_EQ(fakeIndex().batches().back().size(), 1u);
    EXPECT_EQ(fakeIndex().batches().back()[0].id, kept);

    // Without the version key, launch makes one full pass and writes version 1 back, which is why
    // the next relaunch leaves the count at before + 2.
    defaults.remove("spotlightIndexVersion");
    relaunch();
    t->launch();
    settle();
    EXPECT_EQ(fakeIndex().batches().size(), before + 2) << "no version: everything once";
    EXPECT_EQ(defaults.integer("spotlightIndexVersion"), 1);
    relaunch();
    t->launch();
    settle();
    EXPECT_EQ(fakeIndex().batches().size(), before + 2);
}

TEST_F(TranscriptsUpkeep, PendingRecordsWaitForAnIndexThatCanBeWritten) {
    const auto id = recordLive({finalRow("a", "words", 0, 1)});
    settle();
    defaults.set("spotlightIndexVersion", 1);
    defaults.set("spotlightPending", Json{id});
    // Set before relaunch() so that the new run meets an index it cannot open. The pending list is
    // the only note of the work owed, so it must outlive such a run.
    fakeIndex().isAvailable = false;
    relaunch();
    t->launch();
    settle();
    EXPECT_EQ(defaults.object("spotlightPending"), Json{id}) << "kept while the index cannot be opened";

    fakeIndex().isAvailable = true;
    relaunch();
    const std::size_t before = fakeIndex().batches().size();
    t->launch();
    settle();
    EXPECT_FALSE(defaults.object("spotlightPending"));
    // One new batch, and the list is gone: the work kept by the failed run is done once.
    EXPECT_EQ(fakeIndex().batches().size(), before + 1);
}

TEST_F(TranscriptsUpkeep, LaunchAfterAModeChangeReindexesIntoTheNewIndex) {
    // The stored mode differs from the "named" one in use. Version 1 is set as well, since on its
    // own it asks for no full pass; the reindexing can then come only from the mode change.
    defaults.set("spotlightIndexMode", "default");
    defaults.set("spotlightIndexVersion", 1);
    putRecord([] {
        LibraryMeta m;
        m.id = "20240501-073000-0001";
        m.title = "Old";
        m.startedAt = at(0);
        m.status = LibraryStatus::done;
        return m;
    }(), {{"r", "app", 0, 1, "old words", {}, {}}});
    relaunch();
    t->launch();
    settle();
    // The index of the former mode is wiped once, so the record is not left findable in two
    // places.
    EXPECT_EQ(dynamic_cast<FakeSearchIndex&>(*indexes.at("default")).deleteAlls(), 1);
    EXPECT_EQ(indexedIds(), std::vector<std::string>{"20240501-073000-0001"});
    EXPECT_EQ(defaults.string("spotlightIndexMode"), "named");
}

TEST_F(TranscriptsUpkeep, PurgeFollowsKeepDays) {
    const auto old = recordLive({finalRow("a", "old", 0, 1)});
    t->launch();
    settle();
    advance(3 * 86400);
    t->setSettings(true, true, 0); // unchanged keepDays: no purge
    settle();
    EXPECT_EQ(t->savedCount(), 1u);
    // The record is about three days old, so a limit of two days covers it. This call only answers
    // how many would go; the purge follows with the new setting.
    EXPECT_EQ(answer<std::int64_t>([&](auto done) { t->purgeCount(2, done); }), 1);
    t->setSettings(true, true, 2);
    settle();
    EXPECT_EQ(t->savedCount(), 0u);
    // A purge has to take the search item along with the record.
    EXPECT_EQ(fakeIndex().deletions().back(), std::vector<std::string>{old});
    // Even with the gate's current value the purged id is not admitted, so indexing work that
    // finishes late cannot bring its item back.
    EXPECT_FALSE(spotlight->gate().admit({old}, spotlight->gate().current()).size());
}

TEST_F(TranscriptsUpkeep, DeleteAllCountsAndRemovesSearchItems) {
    const auto a = recordLive({finalRow("a", "one", 0, 1)});
    const auto b = recordLive({finalRow("a", "two", 0, 1)}, 20);
    settle();
    EXPECT_EQ(answer<std::int64_t>([&](auto done) { t->deleteAll(done); }), 2);
    settle();
    EXPECT_TRUE(indexedIds().empty());
    // Two records, each with a session folder and a note, make 4.
    EXPECT_EQ(trash->trashed.size(), 4u) << "on the user's request each folder and its note go to the Trash";
    // A record that is already gone answers false instead of being counted as removed again.
    EXPECT_FALSE(answer<bool>([&](auto done) { t->remove(a, done); }));
    (void)b;
}

TEST_F(TranscriptsUpkeep, FolderChecksAreThrottledUnlessForced) {
    const fs::path notes = scratch / "Notes";
    fs::create_directories(notes);
    t->launch();
    settle();
    EXPECT_EQ(t->folder(), Transcripts::Folder{});

    // Written straight to the defaults, past chooseFolder, so only a folder check can notice it.
    defaults.set("libraryFolderBookmark", *murmelo::library::LibraryFolder::bookmark(notes));
    t->checkFolder(false); // the first check of a run always passes
    settle();
    EXPECT_TRUE(t->folder().custom);
    EXPECT_TRUE(t->folder().available);

    fs::remove_all(notes);
    uptime += 2.9;
    t->checkFolder(false);
    settle();
    EXPECT_TRUE(t->folder().available) << "within 3 s: not checked again";
    // Now 3.1 s since the last real check. The skipped check at 2.9 s must not restart the wait,
    // or this one would be skipped too.
    uptime += 0.2;
    t->checkFolder(false);
    settle();
    EXPECT_FALSE(t->folder().available);

    defaults.remove("libraryFolderBookmark");
    // No uptime has passed since the check above, so only the force flag lets this one through.
    t->checkFolder(true);
    settle();
    EXPECT_EQ(t->folder(), Transcripts::Folder{});
}

TEST_F(TranscriptsUpkeep, ChoosingResettingAndRevealingTheNotesFolder) {
    const auto id = recordLive({finalRow("a", "words", 0, 1)});
    settle();
    std::vector<bool> hidden;
    // The panel has no answer yet, which stands for a cancelled choice: nothing is returned or
    // stored, but the callback still gets true and then false, so the caller can undo what it hid.
    EXPECT_FALSE(t->chooseFolder([&](bool h) { hidden.push_back(h); }));
    EXPECT_FALSE(defaults.object("libraryFolderBookmark"));
    EXPECT_EQ(t->folder(), Transcripts::Folder{});
    EXPECT_EQ(hidden, (std::vector<bool>{true, false}));

    const fs::path chosen = scratch / "Chosen";
    fs::create_directories(chosen);
    panel->answer = chosen;
    // The callback is optional.
    const auto folder = t->chooseFolder(nullptr);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->custom);
    EXPECT_TRUE(folder->available);
    EXPECT_EQ(t->folder(), *folder);
    EXPECT_EQ(defaults.object("libraryFolderBookmark"), (Json{{"path", chosen.string()}}));
    settle();
    EXPECT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 1) << "the note moved along";

    // With an id the note file itself is shown; without one the notes folder is opened.
    t->revealNote(id);
    t->revealNote(std::nullopt);
    settle();
    ASSERT_EQ(reveal->shown.size(), 1u);
    EXPECT_EQ(reveal->shown[0].parent_path(), chosen);
    EXPECT_EQ(reveal->opened, std::vector<fs::path>{chosen});

    EXPECT_EQ(t->resetFolder(), Transcripts::Folder{});
    EXPECT_FALSE(defaults.object("libraryFolderBookmark"));
    // An id that cannot be parsed falls back to opening the folder, which after the reset is the
    // default one under root.
    t->revealNote("not an id");
    settle();
    EXPECT_EQ(reveal->opened.back(), root / "notes");
    EXPECT_TRUE(fs::is_directory(root / "notes"));
}

TEST_F(TranscriptsUpkeep, CallNotesLiveInTheRecord) {
    const auto id = recordLive({finalRow("a", "words", 0, 1)});
    // Nested values, with text and a fraction in one array, check that the payload comes back
    // unchanged.
    const JSONValue payload(JSONValue::Object{{"gist", "We agreed."}, {"actions", JSONValue::Array{"send notes", 2.5}}});
    EXPECT_FALSE(answer<std::optional<JSONValue>>([&](auto done) { t->notes(id, done); })) << "never had any";
    t->setNotes(id, payload);
    // Read back with no settle() in between: a read asked for after a write must see it.
    EXPECT_EQ(answer<std::optional<JSONValue>>([&](auto done) { t->notes(id, done); }), payload);
    relaunch();
    t->launch();
    EXPECT_EQ(answer<std::optional<JSONValue>>([&](auto done) { t->notes(id, done); }), payload) << "after a restart";
    takeEvents();
    // Setting no value removes the notes, and a later read is empty again as if there had never
    // been any.
    t->setNotes(id, std::nullopt);
    EXPECT_FALSE(answer<std::optional<JSONValue>>([&](auto done) { t->notes(id, done); }));
    // Notes for an unknown id are dropped and create no record.
    t->setNotes("20240501-073000-ffff", payload);
    EXPECT_FALSE(answer<std::optional<JSONValue>>([&](auto done) { t->notes("20240501-073000-ffff", done); }));
}
