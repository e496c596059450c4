// Planning, batching, language comparison, the target list, cleaning and the page's reply.
#include "MurmeloCore/Translation/HostPool.h"
#include "MurmeloCore/Translation/TranslationCatalogue.h"
#include "MurmeloCore/Translation/TranslationPlan.h"
#include "MurmeloCore/Translation/TranslationRelay.h"

#include <gtest/gtest.h>

using namespace murmelo;
using nlohmann::json;
using Group = TranslationPlan::SourceGroup;

// A region does not make a language different, and a missing script matches either one, as with
// sr. Chinese is the exception: plain zh stands for zh-Hans, so it differs from zh-Hant. Two empty
// codes are not the same, so rows without a known language are not taken as already translated.
TEST(TranslationPlanRules, SameLanguageTable) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {{"en", "en-GB", true}, {"zh", "zh-Hant", false}, {"zh", "zh", true},   {"pt", "pt-PT", true},
                 {"sr-Latn", "sr-Cyrl", false}, {"sr-Latn", "sr", true}, {"de", "DE", true}, {"", "", false},
                 {"ru", "en", false}};
    for (const auto& c : cases) EXPECT_EQ(TranslationPlan::isSame(c.a, c.b), c.same) << c.a << " " << c.b;
    // Spaces and case are ignored when looking for the codes that need a script or region; any
    // other code comes back exactly as given, capitals included.
    EXPECT_EQ(TranslationPlan::whisperToLocale(" ZH "), "zh-Hans");
    EXPECT_EQ(TranslationPlan::whisperToLocale("pt"), "pt-BR");
    EXPECT_EQ(TranslationPlan::whisperToLocale("De"), "De");
}

TEST(TranslationPlanRules, PlatformCodesAndList) {
    using O = std::optional<std::string>;
    // The arguments are language, script and region. For Chinese the region picks the script, but
    // an explicit script wins, as in the Hant and SG case. Portuguese becomes pt-BR even for
    // region PT.
    EXPECT_EQ(TranslationPlan::code("zh", {}, "TW"), O("zh-Hant"));
    EXPECT_EQ(TranslationPlan::code("zh", {}, "SG"), O("zh-Hans"));
    EXPECT_EQ(TranslationPlan::code("zh", "Hant", "SG"), O("zh-Hant"));
    EXPECT_EQ(TranslationPlan::code("PT", {}, "PT"), O("pt-BR"));
    EXPECT_EQ(TranslationPlan::code("EN", {}, {}), O("en"));
    EXPECT_EQ(TranslationPlan::code({}, {}, {}), std::nullopt);
    EXPECT_EQ(TranslationPlan::code("", {}, {}), std::nullopt);
    using L = std::vector<std::string>;
    // Duplicates are removed. A language named as the second argument leads the list if it is in
    // it; "it" is not, so it is not added and the rest stands in alphabetical order.
    EXPECT_EQ(TranslationPlan::languageList({"fr", "de", "fr", "en"}, "fr"), (L{"fr", "de", "en"}));
    EXPECT_EQ(TranslationPlan::languageList({"fr", "de", "fr", "en"}, "it"), (L{"de", "en", "fr"}));
}

// Groups follow the first appearance of their source, and rows keep their order inside a group.
TEST(TranslationPlanRules, PlanGroupsBySourceAndSetsAsideSameAndUnknown) {
    const std::vector<TranslationRow> rows = {
        {"blank", " \n\t", "de"}, {"a", "Hallo", "de"}, {"b", "hello", "en-GB"}, {"c", "hola", "es"},
        {"d", "Welt", "de"},      {"e", "who?", {}},    {"f", "WELT", "DE"},     {"g", "你好", "zh"}};
    const auto plan = TranslationPlan::plan(rows, "en");
    // The blank row is listed as same although its language is de: there is nothing in it to
    // translate. Row b is there because en-GB matches the target en.
    EXPECT_EQ(plan.same, (std::vector<std::string>{"blank", "b"}));
    EXPECT_EQ(plan.unknown, (std::vector<TranslationRow>{{"e", "who?", {}}}));
    ASSERT_EQ(plan.groups.size(), 4u);
    EXPECT_EQ(plan.groups[0], (Group{"de", {rows[1], rows[4]}}));
    EXPECT_EQ(plan.groups[1].source, "es");
    // Grouping compares the source as written, so DE gets its own group next to de, although
    // isSame treats the two as equal.
    EXPECT_EQ(plan.groups[2].source, "DE");
    EXPECT_EQ(plan.groups[3].source, "zh-Hans");
    // Plain zh becomes zh-Hans, so turning it into zh-Hant is real work and not a row to set
    // aside.
    EXPECT_EQ(TranslationPlan::plan({{"z", "你好", "zh"}}, "zh-Hant").groups.size(), 1u);
}

TEST(TranslationPlanRules, BatchesTable) {
    // Ids are the row's index, which lets the order check at the end of the test name the rows it
    // expects.
    auto rowsOf = [](std::vector<size_t> lengths) {
        std::vector<TranslationRow> rows;
        for (size_t i = 0; i < lengths.size(); ++i) rows.push_back({std::to_string(i), std::string(lengths[i], 'x'), "de"});
        return rows;
    };
    auto sizes = [](const std::vector<std::vector<TranslationRow>>& batches) {
        std::vector<size_t> out;
        for (const auto& b : batches) out.push_back(b.size());
        return out;
    };
    using S = std::vector<size_t>;
    EXPECT_EQ(sizes(TranslationPlan::batches(rowsOf(std::vector<size_t>(17, 5)), 16, 4000)), (S{16, 1}));
    EXPECT_EQ(sizes(TranslationPlan::batches(rowsOf(std::vector<size_t>(40, 5)), 16, 4000)), (S{16, 16, 8}));
    // 3000 + 1500 = 4500 goes over the limit of 4000, so the second row starts a new batch.
    EXPECT_EQ(sizes(TranslationPlan::batches(rowsOf({3000, 1500}), 16, 4000)), (S{1, 1}));
    // A single row over the limit is neither dropped nor cut; it travels alone.
    EXPECT_EQ(sizes(TranslationPlan::batches(rowsOf({5000}), 16, 4000)), (S{1}));
    // The limit is inclusive: 2000 + 2000 = 4000 still fits, and the next character does not.
    EXPECT_EQ(sizes(TranslationPlan::batches(rowsOf({2000, 2000, 1}), 16, 4000)), (S{2, 1}));
    EXPECT_TRUE(TranslationPlan::batches({}, 16, 4000).empty());
    const auto kept = TranslationPlan::batches(rowsOf({1, 2, 3}), 2, 4000);
    EXPECT_EQ(kept[0][1].id, "1");
    EXPECT_EQ(kept[1][0].id, "2");
}

TEST(TranslationPlanRules, CleanAndReply) {
    // Blank output counts as no translation at all, not as an empty one.
    EXPECT_EQ(TranslationPlan::clean("   ", "ru"), std::nullopt);
    EXPECT_EQ(TranslationPlan::clean("  слово  ", "ru"), std::optional<std::string>("слово"));
    EXPECT_EQ(TranslationPlan::clean("да \xE2\x80\x94 нет", "ru"), std::optional<std::string>("да \xE2\x80\x93 нет"));

    // The id a appears twice and b has no result, to show both cases in one reply.
    const std::vector<TranslationRow> rows = {{"a", "x", "en"}, {"b", "y", "en"}, {"a", "x", "en"}};
    std::map<std::string, TranslatedRow> results = {{"a", TranslatedRow::translated("a", "икс")}};
    // The last argument has to equal the target the rows were translated for. If it is absent or
    // names another language, the results are out of date and the page gets an empty list.
    EXPECT_EQ(TranslationPlan::reply(rows, results, "ru", std::nullopt), json::array());
    EXPECT_EQ(TranslationPlan::reply(rows, results, "ru", "de"), json::array());
    // Answers follow the request row by row: a repeated id is answered each time, and a row
    // without a result is reported as failed instead of being left out.
    EXPECT_EQ(TranslationPlan::reply(rows, results, "ru", "ru"),
              json::parse(R"([{"id":"a","text":"икс"},{"id":"b","reason":"failed"},{"id":"a","text":"икс"}])"));
}

// use returns the keys it pushed out. With room for three, d pushes out a; using b then makes it
// the newest, leaving c as the oldest, so e pushes out c and not b.
TEST(TranslationPlanRules, HostPoolEvictsLeastRecentlyUsed) {
    HostPool<std::string> pool(3);
    using K = std::vector<std::string>;
    EXPECT_EQ(pool.use("a"), K{});
    EXPECT_EQ(pool.use("b"), K{});
    EXPECT_EQ(pool.use("c"), K{});
    EXPECT_EQ(pool.use("d"), K{"a"});
    EXPECT_EQ(pool.use("b"), K{});
    EXPECT_EQ(pool.use("b"), K{});
    EXPECT_EQ(pool.use("e"), K{"c"});
    EXPECT_EQ(pool.keys(), (K{"d", "b", "e"}));

    // A size of 0 behaves as 1: the key just used stays, and the next one replaces it.
    HostPool<std::string> single(0);
    EXPECT_EQ(single.use("a"), K{});
    EXPECT_EQ(single.use("b"), K{"a"});

    HostPool<std::string> fresh(3);
    EXPECT_EQ(fresh.removeAll(), K{});
    fresh.use("a");
    fresh.use("b");
    // The keys come back oldest first, and the pool can be used again afterwards.
    EXPECT_EQ(fresh.removeAll(), (K{"a", "b"}));
    EXPECT_EQ(fresh.use("c"), K{});
}

TEST(TranslationPlanRules, RelayTable) {
    // Both strings sit exactly on their limits; the failing rows add one character to each.
    const std::string id128(128, 'r'), text4000(4000, 't');
    const struct {
        const char* what;
        json args;
        bool accepted;
    } cases[] = {
        {"longest", {{"rowId", id128}, {"text", text4000}, {"lang", "ru"}}, true},
        {"id too long", {{"rowId", id128 + "r"}, {"text", "x"}, {"lang", "ru"}}, false},
        {"text too long", {{"rowId", "a"}, {"text", text4000 + "t"}, {"lang", "ru"}}, false},
        {"empty text", {{"rowId", "a"}, {"text", ""}, {"lang", "ru"}}, false},
        {"no lang", {{"rowId", "a"}, {"text", "x"}}, false},
        {"lang with underscore", {{"rowId", "a"}, {"text", "x"}, {"lang", "pt_BR"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(TranslationRelay::event(c.args).has_value(), c.accepted) << c.what;
    // The accepted event repeats the arguments and adds the type. The extra parentheses are needed
    // because the preprocessor would split the macro argument at the commas inside braces.
    EXPECT_EQ(*TranslationRelay::event({{"rowId", "a"}, {"text", "x"}, {"lang", "ru"}}),
              (json{{"type", "translation"}, {"rowId", "a"}, {"text", "x"}, {"lang", "ru"}}));
}

TEST(TranslationPlanRules, CatalogueAndDetection) {
    // The region of the target is ignored when a pair is looked up, so ru-RU finds the en-ru
    // model.
    auto pair = TranslationCatalogue::find("en", "ru-RU");
    // Fatal, because the pair is dereferenced right after.
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->repository, "Helsinki-NLP/opus-mt-en-ru");
    EXPECT_EQ(pair->folderName(), "en-ru");
    EXPECT_EQ(TranslationCatalogue::find("zh", "en")->repository, "Helsinki-NLP/opus-mt-zh-en");
    EXPECT_FALSE(TranslationCatalogue::find("zh", "zh-Hant"));
    EXPECT_FALSE(TranslationCatalogue::find("xx", "en"));

    using O = std::optional<std::string>;
    // The arguments are the text, the detected code and the confidence. A guess is kept only if
    // there is enough text and enough confidence.
    EXPECT_EQ(TranslationDetection::language("hello world", "en", 0.9), O("en"));
    EXPECT_EQ(TranslationDetection::language("hello", "en", 0.9), std::nullopt);   // one short word
    EXPECT_EQ(TranslationDetection::language("wonderful", "en", 0.9), O("en"));    // one long word
    EXPECT_EQ(TranslationDetection::language("hello world", "en", 0.59), std::nullopt);
    // NaN fails every ordered comparison, so a test written as "reject when below the limit" would
    // let it through.
    EXPECT_EQ(TranslationDetection::language("hello world", "en", std::nan("")), std::nullopt);
    EXPECT_EQ(TranslationDetection::language("hello world", "und", 0.9), std::nullopt);
    // Six Chinese characters without a space are enough, so text length counts here as well as the
    // number of words. The code is also mapped to its script form.
    EXPECT_EQ(TranslationDetection::language("你好你好你好", "zh", 0.9), O("zh-Hans"));
}
