// The SQLite FTS5 index: add or replace, delete, delete all, queries whose words are text and
// never query syntax, an index that cannot be opened.
#include "Platform/Search/SearchIndex.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

using namespace platform::search;
using testsupport::ScratchFolder;

namespace {

// All fields but the id, text and title are fixed, so a stored item can be compared as a whole
// with the one that was written.
SearchableItem item(std::string id, std::string text, std::string title = "Weekly sync") {
    SearchableItem i;
    i.id = std::move(id);
    i.domain = "live";
    i.title = title;
    i.displayName = title;
    i.contentDescription = "Zoom · Wed 1 May 2024 07:30 · 3 min";
    i.textContent = std::move(text);
    i.keywords = {"Zoom", "transcript", "расшифровка"};
    i.contentCreationDate = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714548600123));
    i.duration = 180;
    return i;
}

std::vector<std::string> ids(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.id);
    return out;
}

class SearchIndexTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Declared after the folder, so it opens once the folder object exists and is destroyed before
    // it.
    std::shared_ptr<SearchIndex> index = openSqliteIndex(scratch / "Search", "app.murmelo.library");
};

} // namespace

// Text is split at white space, and a quote inside a word is doubled, which is how an FTS5 string
// escapes it. NEAR(a b) becomes two phrases, so its bracket and its name lose their meaning as
// syntax.
TEST(MatchExpression, EveryWordIsAQuotedPhrase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"budget", "\"budget\""},
        {"  two   words\t", "\"two\" \"words\""},
        {"say \"hi\"", "\"say\" \"\"\"hi\"\"\""},
        {"NEAR(a b)", "\"NEAR(a\" \"b)\""},
        {"pre* -not OR x:y", "\"pre*\" \"-not\" \"OR\" \"x:y\""},
        {"", ""},
        {" \n ", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(matchExpression(text), expected) << text;
}

TEST_F(SearchIndexTest, StoresItemsAndReplacesById) {
    ASSERT_TRUE(index->available());
    auto a = item("20240501-073000-0001", "we agreed on the budget");
    // The explicit length of 15 keeps the zero byte and what follows it; a plain literal would end
    // at the zero.
    a.thumbnailData = std::string("\x89PNG\r\n\x1a\n\0binary", 15);
    // The result converts to true on failure, so ASSERT_FALSE means that the write succeeded.
    ASSERT_FALSE(index->indexItems({a, item("20240501-083000-0002", "nothing here")}));
    EXPECT_EQ(index->item(a.id), a);
    EXPECT_EQ(ids(index->query("budget", 10)), std::vector<std::string>{a.id});

    auto replaced = item(a.id, "the plan changed", "Renamed");
    ASSERT_FALSE(index->indexItems({replaced}));
    EXPECT_EQ(index->item(a.id), replaced);
    EXPECT_TRUE(index->query("budget", 10).empty()) << "the old text left the index";
    // The new word occurs only in the title, in another case, so this covers title search and case
    // folding too.
    EXPECT_EQ(ids(index->query("renamed", 10)), std::vector<std::string>{a.id});
    EXPECT_EQ(ids(index->query("расшифровка", 10)).size(), 2u) << "keywords are searched";
}

TEST_F(SearchIndexTest, WordsWithQuerySyntaxAreSearchedAsText) {
    ASSERT_FALSE(index->indexItems({
        item("20240501-073000-0001", "he said \"quoted\" then NEAR the star* and a well-known x:y"),
        item("20240501-083000-0002", "quoted near star well known"),
        item("20240501-093000-0003", "Олег сказал: бюджет утверждён"),
    }));
    // Each of these is a syntax error or an operator when it reaches FTS5 unquoted.
    for (const std::string q : {"\"quoted\"", "NEAR", "NEAR(", "star*", "-well", "well-known", "\"", "x:y", "AND", "(",
                                "title:quoted", "quoted\" OR \"bogus"}) {
        EXPECT_NO_FATAL_FAILURE(index->query(q, 10)) << q;
    }
    EXPECT_EQ(index->query("\"quoted\"", 10).size(), 2u);
    EXPECT_EQ(index->query("NEAR", 10).size(), 2u) << "NEAR is a word here";
    EXPECT_EQ(index->query("star*", 10).size(), 2u);
    // The second item contains "well known" but no x:y. Separate words must all match, which
    // leaves the first item.
    EXPECT_EQ(ids(index->query("well-known x:y", 10)), std::vector<std::string>{"20240501-073000-0001"});
    // This splits into three words that are all required, and no item contains bogus. Were OR an
    // operator, the items with "quoted" would be found.
    EXPECT_TRUE(index->query("quoted\" OR \"bogus", 10).empty()) << "OR inside a word is not an operator";
    // A lone hyphen is quoted too, but contains nothing the tokenizer would index, so it matches
    // no item.
    EXPECT_TRUE(index->query("-", 10).empty());
    EXPECT_TRUE(index->query("", 10).empty());
    EXPECT_EQ(ids(index->query("БЮДЖЕТ УТВЕРЖДЁН", 10)), std::vector<std::string>{"20240501-093000-0003"})
        << "case folded";
    // Two items match, so the single result comes from the limit.
    EXPECT_EQ(index->query("quoted", 1).size(), 1u);
}

TEST_F(SearchIndexTest, DeletesByIdAndEverythingAndKeepsItemsAcrossReopen) {
    ASSERT_FALSE(index->indexItems({item("a-1", "alpha"), item("b-2", "alpha beta"), item("c-3", "alpha gamma")}));
    // An unknown id is not an error and does not keep b-2 from being deleted.
    ASSERT_FALSE(index->deleteItems({"b-2", "no-such-id"}));
    EXPECT_EQ(index->query("alpha", 10).size(), 2u);
    EXPECT_FALSE(index->item("b-2"));

    // The first index is released before the same folder is opened again, so the results below
    // have to come from what was stored.
    index.reset();
    index = openSqliteIndex(scratch / "Search", "app.murmelo.library");
    EXPECT_EQ(index->query("alpha", 10).size(), 2u);
    ASSERT_FALSE(index->deleteAll());
    EXPECT_TRUE(index->query("alpha", 10).empty());
    EXPECT_FALSE(index->item("a-1"));
}

TEST_F(SearchIndexTest, AnIndexThatCannotOpenIsUnavailableAndFails) {
    ScratchFolder::write(scratch / "file", "x");
    // Three causes: the folder path is a plain file, the name would climb out of the folder, and
    // the name is empty. Each still returns an object, so callers can use it without a null check.
    for (auto bad : {openSqliteIndex(scratch / "file", "app.murmelo.library"), openSqliteIndex(scratch / "Search", "../x"),
                     openSqliteIndex(scratch / "Search", "")}) {
        EXPECT_FALSE(bad->available());
        EXPECT_TRUE(bad->indexItems({item("a", "b")}));
        EXPECT_TRUE(bad->deleteAll());
        // query returns no error, so an unavailable index looks like one without matches;
        // available() tells the two apart.
        EXPECT_TRUE(bad->query("b", 5).empty());
    }
    // From the Search folder, "../x" would land here, so the missing file shows that the name was
    // refused before anything was created.
    EXPECT_FALSE(std::filesystem::exists(scratch / "x.sqlite"));
}
