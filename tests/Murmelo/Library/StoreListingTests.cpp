// Listing pages with and without a search, and reading one record.
#include "StoreFixture.h"

using namespace testsupport;

class StoreListing : public StoreFixture {
protected:
    // n finished records, one a minute, the newest last; every seventh speaks of "budget".
    std::vector<std::string> library(int n) {
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            // Starts rise with i, so ids runs from oldest to newest, the reverse of the order in
            // which the store lists them.
            auto m = record(idAt(60.0 * i, i), 60.0 * i, LibraryStatus::done);
            putRecord(m, {row(i % 7 == 0 ? "the budget for next year" : "small talk", 0, 1)});
            ids.push_back(m.id);
        }
        relaunch();
        return ids;
    }
};

TEST_F(StoreListing, PagesWithoutSearch) {
    // An empty library gives an empty page, not an error.
    EXPECT_EQ(store->list(std::nullopt, 0, 50), LibraryStore::Page{});
    auto ids = library(120);
    struct Case {
        std::int64_t offset, limit;
        std::size_t entries;
        std::string first;
    };
    // Entries are listed newest first, so offset 100 of 120 begins at ids[19] and has 20 left. A
    // negative offset counts as 0 and a negative limit gives no entries. The total stays 120 even
    // when the page is empty.
    for (const auto& c : std::vector<Case>{{0, 50, 50, ids[119]},
                                           {100, 50, 20, ids[19]},
                                           {120, 50, 0, ""},
                                           {500, 50, 0, ""},
                                           {0, 0, 0, ""},
                                           {-3, 2, 2, ids[119]},
                                           {0, -1, 0, ""}}) {
        auto page = store->list(std::nullopt, c.offset, c.limit);
        EXPECT_EQ(page.total, 120) << c.offset << "/" << c.limit;
        ASSERT_EQ(page.entries.size(), c.entries) << c.offset << "/" << c.limit;
        if (c.entries) {
            EXPECT_EQ(page.entries[0].id, c.first);
        }
        EXPECT_TRUE(page.hits.empty());
    }
    // An empty or blank query must act as no search, not as one that matches nothing.
    for (std::optional<std::string> q : {std::optional<std::string>(""), std::optional<std::string>("   ")})
        EXPECT_EQ(store->list(q, 0, 50), store->list(std::nullopt, 0, 50));
}

TEST_F(StoreListing, SearchPagesAfterMatching) {
    auto ids = library(49); // 0, 7, ..., 42: seven matches
    // Matches run 42, 35, 28, 21, 14, 7, 0, so skipping five leaves 7 and 0. Case is ignored, the
    // total counts all seven, and hits cover just the entries on the page.
    auto page = store->list("Budget", 5, 50);
    EXPECT_EQ(page.total, 7);
    ASSERT_EQ(page.entries.size(), 2u);
    EXPECT_EQ(page.entries[0].id, ids[7]);
    EXPECT_EQ(page.entries[1].id, ids[0]);
    ASSERT_EQ(page.hits.size(), 2u);
    EXPECT_TRUE(page.hits.count(ids[7]) && page.hits.count(ids[0]));
    EXPECT_EQ(store->list("budget", 0, 0).total, 7);

    // A busy record gaining rows is found by its new text.
    auto live = record(idAt(9000, 9), 9000);
    store->begin(live, true);
    // The same search has just run, so its result must not hide a row added since. Starting at
    // 9000, this record is newer than the last one at 2880 and comes first.
    store->append(row("budget again", 0, 1), live.id);
    EXPECT_EQ(store->list("budget", 0, 50).entries[0].id, live.id);
}

TEST_F(StoreListing, RecordAnswersMetaAndRows) {
    auto ids = library(1);
    EXPECT_FALSE(store->record(idAt(999, 9)));
    auto r = store->record(ids[0]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows.size(), 1u);
    // A missing rows file means a record without rows, not a missing record.
    fs::remove(folderOf(ids[0]) / "rows.jsonl");
    EXPECT_TRUE(store->record(ids[0])->rows.empty());

    auto t = record(idAt(5000, 5), 5000, LibraryStatus::queued, LibraryMeta::Kind::file);
    // A record begun with false lives in memory, yet reading and listing have to treat it like
    // those on disk.
    store->begin(t, false);
    store->append(row("in memory", 0, 1), t.id);
    EXPECT_EQ(store->record(t.id)->rows.size(), 1u);
    EXPECT_EQ(store->list(std::nullopt, 0, 1).entries[0].id, t.id);
}
