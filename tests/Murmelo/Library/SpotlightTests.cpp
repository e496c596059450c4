// The indexer: batches of 50 through the gate, the text bound, the notes mode, removal marking, the
// clean-up after a change of mode, and failures logged.
#include "Murmelo/Library/Spotlight.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/FakeSearchIndex.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace murmelo;
using murmelo::library::Spotlight;
using testsupport::FakeSearchIndex;

namespace {

// Items differ in id, title and, if wanted, text; the rest is fixed, so a test sets only the
// fields it is about.
Spotlight::Item item(const std::string& id, std::string text = "hello") {
    Spotlight::Item i;
    i.id = id;
    i.domain = "live";
    i.title = "Title " + id;
    i.description = "line";
    i.text = std::move(text);
    i.keywords = {"transcript", "расшифровка"};
    i.durationSec = 3;
    return i;
}

class SpotlightTest : public ::testing::Test {
protected:
    testsupport::ScratchFolder scratch;
    // Both indexes exist from the start, so a test can inspect one that was never opened. An
    // unexpected name makes at() throw in the callback below.
    std::map<std::string, std::shared_ptr<FakeSearchIndex>> indexes{
        {"app.murmelo.library", std::make_shared<FakeSearchIndex>()}, {"default", std::make_shared<FakeSearchIndex>()}};
    std::vector<std::string> opened;
    std::mutex logMutex;
    std::vector<std::string> logs;

    Spotlight::OpenIndex open() {
        return [this](std::string_view name) -> Spotlight::Index {
            opened.emplace_back(name);
            return indexes.at(std::string(name));
        };
    }
    Spotlight::Log log() {
        return [this](std::string_view line) {
            // The indexer works through a queue and may log from another thread, so the list is
            // locked.
            std::lock_guard lock(logMutex);
            logs.emplace_back(line);
        };
    }
    FakeSearchIndex& named() { return *indexes.at("app.murmelo.library"); }
};

} // namespace

TEST_F(SpotlightTest, IndexesAdmittedItemsInBatchesOfFifty) {
    Spotlight spotlight(SpotlightMode::named, open(), log());
    EXPECT_EQ(opened, std::vector<std::string>{"app.murmelo.library"});
    std::vector<Spotlight::Item> items;
    // 121 items less the removed one leave 120, which makes batches of 50, 50 and 20.
    for (int i = 0; i < 121; ++i) items.push_back(item("id" + std::to_string(i)));
    // Removed before the items are indexed, so the gate already knows id7 when the batch reaches
    // it.
    spotlight.remove({"id7"});
    spotlight.index(items, spotlight.gate().current());
    spotlight.waitUntilIdle();
    const auto batches = named().batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 50u);
    EXPECT_EQ(batches[1].size(), 50u);
    EXPECT_EQ(batches[2].size(), 20u);
    // Position 7 would have held id7. The first batch still has 50 items, so the removed id is
    // filtered out before the list is cut into batches.
    EXPECT_EQ(batches[0][7].id, "id8") << "the removed id was left out, the order kept";
    EXPECT_EQ(named().deletions(), std::vector<std::vector<std::string>>{{"id7"}});
}

TEST_F(SpotlightTest, AStaleBatchIsDroppedAndNothingIsSentForAnEmptyOne) {
    Spotlight spotlight(SpotlightMode::named, open(), log());
    // Taken before the gate is switched off and on. "a" arrives while it is off; "b" arrives when
    // it is on again but with the old generation, and is dropped too. The empty list has the
    // current generation and still sends no batch.
    const auto generation = spotlight.gate().current();
    spotlight.gate().setEnabled(false);
    spotlight.index({item("a")}, generation);
    spotlight.gate().setEnabled(true);
    spotlight.index({item("b")}, generation);
    spotlight.index({}, spotlight.gate().current());
    spotlight.waitUntilIdle();
    EXPECT_TRUE(named().batches().empty());
}

TEST_F(SpotlightTest, ItemBecomesASearchableItemWithItsTextBounded) {
    // The é is character 300,001, so it is cut off whole, leaving no half of its two bytes behind.
    auto i = item("a", std::string(300'000, 'x') + "\u00E9");
    i.appId = "us.zoom.xos";
    i.fileType = "MP3";
    auto s = Spotlight::searchable(i);
    EXPECT_EQ(s.textContent, std::string(300'000, 'x'));
    EXPECT_EQ(s.title, "Title a");
    EXPECT_EQ(s.displayName, "Title a");
    EXPECT_EQ(s.contentDescription, "line");
    EXPECT_EQ(s.keywords, i.keywords);
    EXPECT_FALSE(s.thumbnailData) << "neither the app id nor the file type is indexed";

    // 300,000 characters of two bytes each (and one made of two code points) stay whole.
    std::string wide;
    for (int n = 0; n < 299'999; ++n) wide += "\u044F";
    // An e with a combining accent is one character of two code points. The text thus has 300,000
    // characters but 300,001 code points and 600,001 bytes, so a limit counted in either of those
    // would cut it.
    wide += "e\u0301";
    EXPECT_EQ(Spotlight::searchable(item("b", wide)).textContent, wide);
    // The added z is one character too many and goes, while the accent before it stays with its e.
    EXPECT_EQ(Spotlight::searchable(item("c", wide + "z")).textContent, wide);
    i.thumbnail = "png";
    EXPECT_EQ(Spotlight::searchable(i).thumbnailData, "png");
}

TEST_F(SpotlightTest, NotesModeOnlyMarksRemovals) {
    Spotlight spotlight(SpotlightMode::notes, open(), log());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(spotlight.available());
    // There is no index to send this to in notes mode, and the call must simply have no effect.
    spotlight.index({item("a")}, 0);
    spotlight.remove({"a"});
    spotlight.removeAll();
    spotlight.waitUntilIdle();
    // The gate still refuses "a", so the removal was marked even though no index was there to
    // delete from.
    EXPECT_TRUE(spotlight.gate().admit({"a"}, 0).empty());
    for (auto& [name, index] : indexes) {
        EXPECT_TRUE(index->batches().empty());
        EXPECT_TRUE(index->deletions().empty());
        EXPECT_EQ(index->deleteAlls(), 0);
    }
}

TEST_F(SpotlightTest, FailuresAreLogged) {
    // Set before the calls, so each of the three operations fails. The log has one line for each,
    // in call order, so a failure does not hold up the work queued after it.
    named().failWith = "disk I/O error";
    Spotlight spotlight(SpotlightMode::named, open(), log());
    spotlight.index({item("a")}, 0);
    spotlight.remove({"b"});
    spotlight.removeAll();
    spotlight.waitUntilIdle();
    EXPECT_EQ(logs, (std::vector<std::string>{"spotlight: index failed disk I/O error", "spotlight: remove failed disk I/O error",
                                              "spotlight: remove all failed disk I/O error"}));
}

TEST_F(SpotlightTest, PrepareEmptiesTheOtherIndexesAfterAModeChange) {
    platform::defaults::FileDefaults defaults(scratch / "defaults.json");
    // A version is stored but no mode, as on a first launch. Whether this key survives shows if
    // prepare() treated the call as a change of mode.
    defaults.set("spotlightIndexVersion", 1);
    Spotlight::prepare(defaults, SpotlightMode::defaultIndex, open(), log());
    EXPECT_EQ(defaults.string("spotlightIndexMode"), "default");
    EXPECT_EQ(defaults.integer("spotlightIndexVersion"), 1) << "the first launch empties nothing";
    // The stored mode equals the requested one, so nothing is emptied and nothing logged.
    Spotlight::prepare(defaults, SpotlightMode::defaultIndex, open(), log());
    EXPECT_TRUE(logs.empty());

    // Now the stored mode is default and the new one named: the default index is emptied, the one
    // about to be used is left alone, and the stored version is dropped.
    Spotlight::prepare(defaults, SpotlightMode::named, open(), log());
    EXPECT_EQ(logs, std::vector<std::string>{"spotlight: mode default \u2192 named, emptying the other indexes"});
    EXPECT_EQ(indexes["default"]->deleteAlls(), 1);
    EXPECT_EQ(named().deleteAlls(), 0);
    EXPECT_FALSE(defaults.integer("spotlightIndexVersion"));
    EXPECT_EQ(defaults.string("spotlightIndexMode"), "named");
}

TEST(SpotlightNavigation, OnlyRecordIdsOpenARecord) {
    // An accepted id has 8 digits, 6 digits and 4 lower-case hex digits joined by hyphens. The
    // whole string has to match: a path in front, upper-case hex or a trailing space is enough to
    // refuse it.
    EXPECT_EQ(Spotlight::navigation("20240501-073000-00ab"),
              (nlohmann::json{{"type", "navigate"}, {"view", "history"}, {"id", "20240501-073000-00ab"}}));
    for (const char* bad : {"", "../20240501-073000-00ab", "20240501-073000-00AB", "20240501-073000-00ab ", "x"})
        EXPECT_FALSE(Spotlight::navigation(bad)) << bad;
}
