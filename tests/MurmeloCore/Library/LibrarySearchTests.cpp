#include "MurmeloCore/Library/LibrarySearch.h"

#include <gtest/gtest.h>

namespace murmelo {
namespace {

using Ranges = std::vector<std::vector<std::int64_t>>;

std::vector<StoredRow> paragraphs(const std::vector<std::string>& texts) {
    std::vector<StoredRow> rows;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const double start = 10.0 * static_cast<double>(i); // far enough apart to stay separate paragraphs
        rows.push_back(StoredRow{"r" + std::to_string(i), "app", start, start + 1, texts[i], std::nullopt, std::nullopt});
    }
    return rows;
}

struct Searched {
    std::optional<SearchHit> hit;
    int reads = 0;
};

Searched search(LibrarySearch& search, const std::string& query, const std::string& title,
                const std::vector<StoredRow>& rows, const std::string& id = "20240501-093007-0a3f") {
    Searched out;
    out.hit = search.hit(id, title, static_cast<std::int64_t>(rows.size()), LibrarySearch::words(query), [&] {
        ++out.reads;
        return rows;
    });
    return out;
}

std::optional<SearchHit> once(const std::string& query, const std::string& title, const std::vector<std::string>& texts) {
    LibrarySearch s;
    return search(s, query, title, paragraphs(texts)).hit;
}

std::string words(int count, const char* word = "word") {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + std::string(word);
    return out;
}

TEST(LibrarySearch, QueryWords) {
    EXPECT_TRUE(LibrarySearch::words("").empty());
    EXPECT_TRUE(LibrarySearch::words(" \t\n\u2028\u3000").empty());
    EXPECT_EQ(LibrarySearch::words("Hello  hello"), std::vector<std::u16string>{u"hello"});
    EXPECT_EQ(LibrarySearch::words("Hello, hello"), (std::vector<std::u16string>{u"hello,", u"hello"}));
    EXPECT_EQ(LibrarySearch::words("CAFÉ\u00a0Straße Ёлка"), (std::vector<std::u16string>{u"cafe", u"strasse", u"елка"}));
    EXPECT_TRUE(LibrarySearch::words("\u0301").empty()); // a lone mark folds to nothing
}

TEST(LibrarySearch, FoldingMapsBackToCharacters) {
    const auto same = LibrarySearch::fold(std::string_view("Café"));
    EXPECT_EQ(same.text, u"cafe");
    EXPECT_EQ(same.map, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    const auto decomposed = LibrarySearch::fold(std::string_view("Cafe\u0301 x"));
    EXPECT_EQ(decomposed.text, u"cafe x");
    EXPECT_EQ(decomposed.map, (std::vector<std::int64_t>{0, 1, 2, 3, 5, 6, 7}));
    const auto sharp = LibrarySearch::fold(std::string_view("Maß😀"));
    EXPECT_EQ(sharp.text, u"mass😀");
    EXPECT_EQ(sharp.map, (std::vector<std::int64_t>{0, 1, 2, 2, 3, 3, 5}));
}

TEST(LibrarySearch, CaseAndDiacriticsFold) {
    // The accent as one unit or as a letter and a combining mark: the highlight covers it.
    for (auto [text, end] : {std::pair{"We met at the Café today", 18}, {"We met at the Cafe\u0301 today", 19}}) {
        const auto hit = once("cafe", "", {text});
        ASSERT_TRUE(hit) << text;
        EXPECT_EQ(hit->snippet, text);
        EXPECT_EQ(hit->ranges, (Ranges{{14, end}})) << text;
    }
    EXPECT_TRUE(once("CAFÉ", "", {"a cafe"}));
    EXPECT_TRUE(once("ёжик", "", {"Ежик в тумане"}));
    EXPECT_TRUE(once("ПРИВЕТ", "", {"привет"}));
    EXPECT_TRUE(once("cat", "", {"concatenate"}));
    EXPECT_FALSE(once("dog", "Cat", {"concatenate"}));
    EXPECT_FALSE(once("", "Cat", {"concatenate"}));
}

TEST(LibrarySearch, EveryWordSomewhereSnippetFromTheFirstParagraphWithAMatch) {
    const auto hit = once("budget zebra", "Budget meeting", {"first", "second", "a zebra crossed", "zebra again"});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->snippet, "a zebra crossed");
    EXPECT_EQ(hit->ranges, (Ranges{{2, 7}}));
    EXPECT_EQ(hit->start, 20.0);
    EXPECT_FALSE(once("budget lion", "Budget meeting", {"a zebra crossed"}));

    // The earliest match in the paragraph wins; on the same unit the earlier word of the query.
    const auto earliest = once("cross zeb zebra", "", {"x", "a zebra crossed"});
    ASSERT_TRUE(earliest);
    EXPECT_EQ(earliest->ranges, (Ranges{{2, 7}, {8, 13}}));
    EXPECT_EQ(earliest->start, 10.0);
}

TEST(LibrarySearch, TitleOnlyMatches) {
    const std::string first = words(40); // 199 units
    const auto hit = once("meeting", "Weekly meeting", {first, "other"});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->snippet, words(28) + "…"); // 139 units, cut at the word before unit 140
    EXPECT_TRUE(hit->ranges.empty());
    EXPECT_EQ(hit->start, 0.0);

    const auto empty = once("meeting", "Weekly meeting", {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->snippet, "");
    EXPECT_TRUE(empty->ranges.empty());
    EXPECT_EQ(empty->start, 0.0);
}

TEST(LibrarySearch, SnippetWindow) {
    const std::u16string text = u"0123456789" + std::u16string(u"needle") + u" tail";
    EXPECT_EQ(LibrarySearch::snippet(text, 10, 16), "0123456789needle tail");

    // A match 200 units in: the snippet starts at the first word that begins at or after unit 130.
    std::string before;
    while (before.size() < 200) before += "abcd ";
    before.resize(200); // "abcd abcd … abcd " with a word at 195
    const std::string paragraph = before.substr(0, 198) + "  needle " + words(30, "zz");
    const auto hit = once("needle", "", {paragraph});
    ASSERT_TRUE(hit);
    const std::string expected = "…" + paragraph.substr(130, 275 - 130) + "…"; // the end cut before "zz" at 276
    EXPECT_EQ(hit->snippet, expected);
    EXPECT_EQ(hit->snippet.substr(3, 10), "abcd abcd ");
    EXPECT_EQ(hit->snippet.substr(hit->snippet.size() - 5), "zz…");
    EXPECT_EQ(hit->ranges, (Ranges{{71, 77}})); // offsets count the leading mark
    // When the unit before the window is a letter, the start moves to the next word.
    const std::u16string inWord = std::u16string(60, u'x') + u" yyyyy " + std::u16string(20, u'z') + u" hit";
    EXPECT_EQ(LibrarySearch::snippet(inWord, 88, 91), "…yyyyy " + std::string(20, 'z') + " hit");

    // Near the end of a long paragraph: the text runs to the end without a trailing mark.
    const auto end = once("last", "", {words(60) + " last one"});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->snippet.substr(end->snippet.size() - 8), "last one");
    EXPECT_EQ(end->snippet.substr(0, 3), "…");

    // A long word without a blank before the window: the start moves up to the match.
    const std::u16string solid = std::u16string(100, u'x') + u"yes";
    EXPECT_EQ(LibrarySearch::snippet(solid, 100, 103), "…yes");
    // Whitespace at either end of the window is trimmed.
    EXPECT_EQ(LibrarySearch::snippet(u"  hi  ", 2, 4), "…hi…");
}

TEST(LibrarySearch, HighlightRanges) {
    EXPECT_EQ(LibrarySearch::ranges({u"aa"}, "aaa"), (Ranges{{0, 3}}));
    EXPECT_EQ(LibrarySearch::ranges({u"foo", u"bar"}, "foobar baz"), (Ranges{{0, 6}}));
    EXPECT_EQ(LibrarySearch::ranges({u"foo", u"baz"}, "foo bar baz foo"), (Ranges{{0, 3}, {8, 11}, {12, 15}}));
    EXPECT_EQ(LibrarySearch::ranges({u"word"}, "…word"), (Ranges{{1, 5}}));
    EXPECT_EQ(LibrarySearch::ranges({u"cafe"}, "Cafe\u0301!"), (Ranges{{0, 5}}));
    EXPECT_EQ(LibrarySearch::ranges({u"x"}, "😀x"), (Ranges{{2, 3}}));
    EXPECT_TRUE(LibrarySearch::ranges({u"q"}, "").empty());
}

TEST(LibrarySearch, CacheFollowsRowCountTitleAndForget) {
    LibrarySearch cache;
    auto rows = paragraphs({"alpha beta"});
    EXPECT_EQ(search(cache, "alpha", "T", rows).reads, 1);
    EXPECT_EQ(search(cache, "beta", "T", rows).reads, 0);
    // A new title alone reuses the paragraphs and is searched.
    const auto retitled = search(cache, "gamma", "Gamma", rows);
    EXPECT_EQ(retitled.reads, 0);
    EXPECT_TRUE(retitled.hit);
    EXPECT_FALSE(search(cache, "gamma", "T", rows).hit);
    // A new row changes the row count: read afresh.
    rows.push_back(StoredRow{"n", "app", 100, 101, "delta", std::nullopt, std::nullopt});
    const auto grown = search(cache, "delta", "T", rows);
    EXPECT_EQ(grown.reads, 1);
    EXPECT_EQ(grown.hit->start, 100.0);
    cache.forget("20240501-093007-0a3f");
    EXPECT_EQ(search(cache, "delta", "T", rows).reads, 1);
    // No words: no hit, and the cache is not asked.
    cache.forgetAll();
    EXPECT_EQ(search(cache, " ", "T", rows).reads, 0);
    EXPECT_EQ(search(cache, "delta", "T", rows).reads, 1);
}

} // namespace
} // namespace murmelo
