// The facade's live records: the buffer, the saving set, change and write-failure events, the close
// at quit and its list of records to index at the next launch.
#include "FacadeFixture.h"

using namespace testsupport;
using Format = Transcripts::ExportFormat;

using TranscriptsLive = FacadeFixture;

// Tests the layer above the store that takes a live record from beginLive through add, end and
// close. Rows go to an in-memory buffer for the newest record and, when saving is on, also to the
// store, whose work finishes later, so tests call settle() before looking at files or events.
// Store changes come out as JSON events and update the saved count and the search index.
// endLiveNow is the exception: it waits for the store itself and leaves the indexing to the next
// launch.
TEST_F(TranscriptsLive, WithAutosaveOffNothingReachesTheStore) {
    t->setSettings(false, true, 0);
    const auto id = recordLive({finalRow("a", "hello", 0, 1.5), finalRow("b", "again", 2, 9.25, murmelo::Source::mic)});
    settle();
    const auto buffer = t->currentBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->first, id);
    ASSERT_EQ(buffer->second.size(), 2u);
    EXPECT_EQ(buffer->second[1].source, "mic");
    EXPECT_FALSE(t->savingCurrent());
    EXPECT_FALSE(fs::exists(root)) << "no file under the library root";
    EXPECT_TRUE(takeEvents().empty());

    // Its exports come from the buffer, the note with the duration the rows reach.
    const auto md = exported(id, Format::md);
    ASSERT_TRUE(md);
    // Without a stored duration the latest row end counts: 9.25 s is shown as 00:09.
    EXPECT_NE(md->find("duration: \"00:09\""), std::string::npos) << *md;
    // Two sources are present, so each line names its speaker.
    EXPECT_EQ(exported(id, Format::txt), "[00:00] Others: hello\n[00:02] Me: again\n");
    EXPECT_FALSE(exported("20240501-073000-ffff", Format::txt));
}

TEST_F(TranscriptsLive, RowsThatAreNotFinalOrBlankAreDropped) {
    const auto id = t->beginLive(murmelo::AppRef{"system", ""}, "cloud", {}, false, at(0));
    auto interim = finalRow("a", "not yet", 0, 1);
    interim.final = false;
    t->add(interim, id);
    // A no-break space counts as blank too, so this row is dropped.
    t->add(finalRow("b", " \n\t\u00A0", 0, 1), id);
    t->add(finalRow("c", "  kept as is ", 1, 2), id);
    t->add(finalRow("d", "elsewhere", 1, 2), "20240501-073000-ffff");
    EXPECT_TRUE(t->savingCurrent());
    t->end(id);
    t->close(id);
    t->close(id); // the second close does nothing
    t->add(finalRow("e", "after close", 3, 4), id);
    settle();
    auto f = found(id);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->rows.size(), 1u);
    // Blankness only decides whether a row is taken; the text of an accepted row is not trimmed.
    EXPECT_EQ(f->rows[0].text, "  kept as is ");
    EXPECT_EQ(f->meta.status, LibraryStatus::done);
    // The buffer holds rows c and e, the store only c, because e came after close.
    EXPECT_EQ(t->currentBuffer()->second.size(), 2u) << "the buffer still takes rows after close";
    EXPECT_FALSE(t->savingCurrent());
}

TEST_F(TranscriptsLive, IdsOfOneSecondDifferAndSkipFoldersOnDisk) {
    const auto a = t->beginLive(murmelo::AppRef{"zoom", "Zoom"}, "whisper", {}, false, at(0));
    // Half a second later is still the same second, so the date and time part (15 characters) is
    // equal and only the suffix tells the ids apart.
    const auto b = t->beginLive(murmelo::AppRef{"zoom", "Zoom"}, "whisper", {}, false, at(0.5));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 15), b.substr(0, 15));
    EXPECT_EQ(t->currentBuffer()->first, b) << "one buffer: the newest record";
    settle();
    // The new instance remembers no ids, so avoiding a and b depends on finding their folders on
    // disk.
    relaunch();
    const auto c = t->beginLive(murmelo::AppRef{"zoom", "Zoom"}, "whisper", {}, false, at(0));
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST_F(TranscriptsLive, ChangesBecomeEventsAndRefreshTheCount) {
    t->onEvent = nullptr;
    const auto id = recordLive({finalRow("a", "hello", 0, 1)});
    settle();
    EXPECT_EQ(t->savedCount(), 1u) << "counted without a callback";
    // Installed only after settle(), when no earlier work can still call it. The lock guards
    // events, which the callback may fill from another thread.
    t->onEvent = [this](const Json& e) {
        std::lock_guard lock(eventMutex);
        events.push_back(e);
    };
    EXPECT_TRUE(answer<bool>([&](auto done) { t->remove(id, done); }));
    t->resetFolder();
    settle();
    const auto got = takeEvents();
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0], (Json{{"type", "library"}, {"change", "remove"}, {"id", id}}));
    EXPECT_EQ(t->savedCount(), 0u);
    // Removing a record also takes its item out of the search index.
    EXPECT_EQ(fakeIndex().deletions().back(), std::vector<std::string>{id});
}

TEST_F(TranscriptsLive, AWriteFailureIsReportedOncePerRecordAndNeverForTheIndex) {
    fm->failWhere(FaultyFileManager::Op::writeAtomically, "index.json");
    recordLive({finalRow("a", "hello", 0, 1)});
    settle();
    // The failed index write is kept from the user interface events, since the record itself was
    // saved.
    for (const auto& e : takeEvents()) EXPECT_NE(e["type"], "error") << e.dump();

    fm->failWhere(FaultyFileManager::Op::append, "rows.jsonl");
    const auto id = t->beginLive(murmelo::AppRef{"zoom", "Zoom"}, "whisper", {}, false, at(60));
    t->add(finalRow("a", "one", 0, 1), id);
    t->add(finalRow("b", "two", 1, 2), id);
    settle();
    std::vector<Json> errors;
    for (const auto& e : takeEvents())
        if (e["type"] == "error") errors.push_back(e);
    const Json saveFailed = {{"type", "error"}, {"code", "save-failed"}, {"fatal", false}};
    // Both appends fail, but the record is reported once, and as not fatal.
    EXPECT_EQ(errors, std::vector<Json>{saveFailed});
}

TEST_F(TranscriptsLive, EndLiveNowClosesInIdOrderAndMergesThePendingList) {
    t->endLiveNow();
    EXPECT_FALSE(defaults.object("spotlightPending")) << "nothing open: the defaults are untouched";

    defaults.set("spotlightPending", Json{"20240430-100000-0001"}); // left by an earlier quit
    // Opened first and never given a row, so closing it at quit deletes it and its id does not
    // join the pending list.
    const auto empty = t->beginLive(murmelo::AppRef{"zoom", "Zoom"}, "whisper", {}, false, at(0));
    const auto full = t->beginLive(murmelo::AppRef{"zoom", "Zoom"}, "whisper", {}, false, at(10));
    t->add(finalRow("a", "said something", 0, 1), full);
    t->endLiveNow();
    // No waiting: endLiveNow returned after the store finished.
    const auto meta = answer<std::optional<Transcripts::Found>>([&](auto done) { t->record(full, done); });
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->meta.status, LibraryStatus::done);
    EXPECT_FALSE(found(empty)) << "the empty record was removed by close";
    // The id from the earlier quit stays in front and the newly closed record is added after it.
    EXPECT_EQ(defaults.object("spotlightPending"), (Json{"20240430-100000-0001", full}));
    EXPECT_TRUE(fakeIndex().batches().empty()) << "nothing is indexed at quit";
    EXPECT_FALSE(t->savingCurrent());
}

TEST_F(TranscriptsLive, ExportsWhileSavingComeFromTheStore) {
    const auto id = t->beginLive(murmelo::AppRef{"zoom", "Zoom"}, "whisper", {"en"}, false, at(0));
    t->add(finalRow("a", "hello", 0, 1), id);
    t->add(finalRow("b", "there", 1, 2), id);
    // The export is read from the store here, so both rows must have arrived there first.
    settle();
    // Both rows have the same source and follow without a gap, so they merge into one paragraph
    // with one time and no speaker name.
    EXPECT_EQ(exported(id, Format::txt), "[00:00] hello there\n");
    const auto md = exported(id, Format::md);
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("hello there"), std::string::npos);
}
