// Loading the library, the rebuild of a broken index, reading rows, failure reporting.
#include "StoreFixture.h"

#include "support/Files.h"

using namespace testsupport;
using murmelo::LibraryCoding;

using StoreLoading = StoreFixture;

// Checks how a store settles what it holds from two sources on disk, the record folders and the
// index that summarises them. Tests plant records, rows and an index, call relaunch(), then
// compare the store's answers with the files left behind. The per-record files can rebuild the
// index, so the cases set the two at odds: index missing, outdated, unreadable or listing a folder
// that is gone. The last test drives writes instead and separates what is logged from what reaches
// the failure callback.
TEST_F(StoreLoading, EmptyFolderLoadsEmptyAndWritesNothing) {
    fs::create_directories(root);
    EXPECT_EQ(store->count(), 0u);
    EXPECT_TRUE(filesUnder(root).empty());
}

TEST_F(StoreLoading, RebuildsAMissingOrBrokenIndexFromMetaFiles) {
    for (std::string index : {"", "not json", "[{\"id\":\"x\"}]"}) {
        fs::remove_all(root);
        logs.clear();
        auto a = record(idAt(10, 1), 10, LibraryStatus::done);
        auto b = record(idAt(20, 2), 20, LibraryStatus::done);
        putRecord(a, {row("one", 0, 1)});
        putRecord(b, {});
        if (!index.empty()) write(root / "index.json", index);
        relaunch();
        auto all = store->all();
        ASSERT_EQ(all.size(), 2u) << index;
        // The newest start comes first, so b (start 20) precedes a (start 10), although a was
        // planted first.
        EXPECT_EQ(all[0].id, b.id);
        EXPECT_EQ(all[1].rowCount, 1);
        EXPECT_EQ(indexOnDisk().size(), 2u);
        // Only an index that exists but cannot be used is logged. The third text is valid JSON,
        // yet its entry is no complete record, so it counts as broken too.
        EXPECT_EQ(countLogs("library: index.json broken, rebuilding"), index.empty() ? 0 : 1) << index;
    }
}

TEST_F(StoreLoading, IndexEntryWinsForFinishedRecordsMetaFileForBusyOnes) {
    auto done = record(idAt(10, 1), 10, LibraryStatus::done);
    auto live = record(idAt(20, 2), 20, LibraryStatus::live);
    putRecord(done, {});
    putRecord(live, {});
    auto inIndex = std::vector<LibraryMeta>{done, live};
    inIndex[0].title = "Index title";
    inIndex[1].title = "Old title";
    write(root / "index.json", LibraryCoding::encoder().encode(inIndex));
    // Kept so that the comparison after relaunch shows that loading itself rewrote the outdated
    // index.
    auto indexBefore = read(root / "index.json");
    relaunch();
    // For a finished record the index entry is used and the differing title in its meta file is
    // not consulted. A live record may have changed since the index was written, so its meta file
    // decides.
    EXPECT_EQ(store->meta(done.id)->title, "Index title");
    EXPECT_EQ(store->meta(live.id)->title, "Weekly sync");
    EXPECT_NE(read(root / "index.json"), indexBefore);
    EXPECT_EQ(indexOnDisk()[0].title, "Weekly sync");
}

TEST_F(StoreLoading, DamagedMetaKeepsIndexEntryOrIsSkippedAndLeftOnDisk) {
    auto known = record(idAt(10, 1), 10, LibraryStatus::live);
    auto unknown = record(idAt(20, 2), 20, LibraryStatus::done);
    putRecord(known, {});
    putRecord(unknown, {});
    write(folderOf(known.id) / "meta.json", "{broken");
    write(folderOf(unknown.id) / "meta.json", "{broken");
    // Only known has a second source. Its live status points to the meta file, and when that
    // cannot be read the index entry stands in. unknown has neither, so it is not counted, but its
    // folder stays on disk.
    write(root / "index.json", LibraryCoding::encoder().encode(std::vector<LibraryMeta>{known}));
    relaunch();
    EXPECT_EQ(store->count(), 1u);
    EXPECT_TRUE(store->meta(known.id));
    EXPECT_TRUE(fs::exists(folderOf(unknown.id)));
    EXPECT_EQ(countLogs("library: meta of " + known.id + " cannot be read, left in place"), 1);
    EXPECT_EQ(countLogs("library: meta of " + unknown.id + " cannot be read, left in place"), 1);
}

TEST_F(StoreLoading, IgnoresFoldersWithForeignNamesAndDropsEntriesWhoseFolderIsGone) {
    auto kept = record(idAt(10, 1), 10, LibraryStatus::done);
    auto gone = record(idAt(20, 2), 20, LibraryStatus::done);
    putRecord(kept, {});
    // Keeps the 16 characters of date, time and dashes and swaps the last four for capitals. That
    // alone makes the folder name foreign, so the record inside is not loaded.
    auto upper = kept.id.substr(0, 16) + "ABCD";
    putRecord(record(upper, 5, LibraryStatus::done), {});
    write(root / "sessions" / "notes.txt", "x");
    write(root / "index.json", LibraryCoding::encoder().encode(std::vector<LibraryMeta>{gone, kept}));
    relaunch();
    ASSERT_EQ(store->count(), 1u);
    EXPECT_EQ(indexOnDisk().size(), 1u);
    EXPECT_TRUE(fs::exists(root / "sessions" / upper));
    EXPECT_TRUE(fs::exists(root / "sessions" / "notes.txt"));

    // Without any "sessions" folder the index is rewritten as an empty array.
    fs::remove_all(root / "sessions");
    relaunch();
    EXPECT_EQ(store->count(), 0u);
    EXPECT_EQ(read(root / "index.json"), "[]");
}

TEST_F(StoreLoading, AFailedListingKeepsTheIndexAsItIs) {
    auto a = record(idAt(10, 1), 10, LibraryStatus::done);
    putRecord(a, {});
    write(root / "index.json", LibraryCoding::encoder().encode(std::vector<LibraryMeta>{a}));
    auto before = read(root / "index.json");
    // A listing that fails must not be taken for an empty one: entries without a folder are
    // dropped, so the whole index would be wiped.
    fm->failWhere(Op::list, "sessions");
    relaunch();
    EXPECT_EQ(store->count(), 1u);
    EXPECT_EQ(read(root / "index.json"), before);
}

TEST_F(StoreLoading, RowsSkipCutAndBlankLinesAndTransientRecordsStayOffTheIndex) {
    auto a = record(idAt(10, 1), 10, LibraryStatus::done);
    putRecord(a, {row("one", 0, 1), row("two", 1, 2)});
    auto file = folderOf(a.id) / "rows.jsonl";
    // Imitates an append cut off in the middle of a key, after blank lines. Reading skips both and
    // still returns the two whole rows.
    write(file, read(file) + "\n\n{\"id\":\"r3\",\"sou");
    relaunch();
    auto rows = store->rows(a.id);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].text, "two");

    auto t = record(idAt(30, 3), 30, LibraryStatus::queued, LibraryMeta::Kind::file);
    // Passing false makes the record transient: it is counted, listed and readable from memory,
    // but gets no folder.
    store->begin(t, false);
    store->append(row("held", 0, 1), t.id);
    EXPECT_EQ(store->count(), 2u);
    EXPECT_EQ(store->all()[0].id, t.id);
    EXPECT_EQ(store->rows(t.id).size(), 1u);
    store->setProgress(t.id, 1, true); // a flush rewrites the index, still without it
    ASSERT_EQ(indexOnDisk().size(), 1u);
    EXPECT_FALSE(fs::exists(folderOf(t.id)));
}

TEST_F(StoreLoading, SameStartOrdersByGreaterIdFirst) {
    auto a = record(idAt(10, 1), 10, LibraryStatus::done);
    auto b = record(idAt(10, 2), 10, LibraryStatus::done);
    putRecord(a, {});
    putRecord(b, {});
    relaunch();
    auto all = store->all();
    EXPECT_EQ(all[0].id, b.id);
    EXPECT_EQ(indexOnDisk()[0].id, b.id);
}

TEST_F(StoreLoading, RecordFailuresReachTheCallbackOncePerRecordIndexFailuresEachTime) {
    auto a = record(idAt(10, 1), 10);
    store->begin(a, true);
    fm->failWhere(Op::writeAtomically, "");
    store->end(a.id);   // meta and index fail
    store->end(a.id);   // again
    EXPECT_EQ(countLogs("library: write failed (meta)"), 2);
    EXPECT_EQ(countLogs("library: write failed (index)"), 2);
    // The first end reports a.id for the meta file and nullopt for the index. The second end fails
    // at both again, but a.id has been reported already, so only another nullopt follows. The log
    // is not limited in this way and gets two lines for each step.
    std::vector<std::optional<std::string>> expected{a.id, std::nullopt, std::nullopt};
    EXPECT_EQ(failures, expected);
}
