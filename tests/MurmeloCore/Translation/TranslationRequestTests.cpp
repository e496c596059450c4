// The "translateRows" arguments, the page form of a result and the two switches.
#include "MurmeloCore/Translation/TranslationPlan.h"

#include <gtest/gtest.h>

using namespace murmelo;
using nlohmann::json;

namespace {

// Ids run from r0 upward, so they are distinct and valid, and only the count or the text can cause
// a refusal.
json rowsOf(size_t count, const std::string& text = "hi") {
    json rows = json::array();
    for (size_t i = 0; i < count; ++i) rows.push_back({{"id", "r" + std::to_string(i)}, {"text", text}});
    return rows;
}

// Turns the parse result, which holds either a request or an error, into just the error. No value
// means the arguments were accepted.
std::optional<TranslationPlan::ParseError> refusal(const json& args) {
    auto parsed = TranslationPlan::parse(args);
    if (auto* error = std::get_if<TranslationPlan::ParseError>(&parsed)) return *error;
    return std::nullopt;
}

} // namespace

// An empty list of rows is fine, but a missing one is bad. Two limits give tooMany: 64 rows, and
// 20000 characters over all rows together, so 4 * 5000 passes and 20000 + 1 does not. Characters
// are counted as the user sees them: the accented case holds 60000 bytes but still counts as
// 20000. An id needs 1 to 128 characters, while a text may be empty.
TEST(TranslationRequest, ParseTable) {
    using E = TranslationPlan::ParseError;
    const std::string id128(128, 'a');
    const struct {
        const char* what;
        json args;
        std::optional<E> expected;
    } cases[] = {
        {"empty rows", {{"target", "ru"}, {"rows", json::array()}}, std::nullopt},
        {"no rows", {{"target", "ru"}}, E::bad},
        {"no target", {{"rows", json::array()}}, E::bad},
        {"language and region", {{"target", "de-DE"}, {"rows", json::array()}}, std::nullopt},
        {"language and script", {{"target", "zh-Hans"}, {"rows", json::array()}}, std::nullopt},
        {"underscore", {{"target", "de_DE"}, {"rows", json::array()}}, E::bad},
        {"one letter", {{"target", "d"}, {"rows", json::array()}}, E::bad},
        {"rows not a list", {{"target", "ru"}, {"rows", "x"}}, E::bad},
        {"64 rows", {{"target", "ru"}, {"rows", rowsOf(64)}}, std::nullopt},
        {"65 rows", {{"target", "ru"}, {"rows", rowsOf(65)}}, E::tooMany},
        {"65 bad rows", {{"target", "ru"}, {"rows", json::array({1, 2}) }}, E::bad},
        {"20000 characters", {{"target", "ru"}, {"rows", rowsOf(4, std::string(5000, 'x'))}}, std::nullopt},
        {"20001 characters", {{"target", "ru"}, {"rows", json::array({{{"id", "a"}, {"text", std::string(20000, 'x')}}, {{"id", "b"}, {"text", "y"}}})}}, E::tooMany},
        {"grapheme clusters counted", {{"target", "ru"}, {"rows", rowsOf(4, [] { std::string s; for (int i = 0; i < 5000; ++i) s += "e\xCC\x81"; return s; }())}}, std::nullopt},
        {"id of 128", {{"target", "ru"}, {"rows", json::array({{{"id", id128}, {"text", ""}}})}}, std::nullopt},
        {"id of 129", {{"target", "ru"}, {"rows", json::array({{{"id", id128 + "a"}, {"text", ""}}})}}, E::bad},
        {"empty id", {{"target", "ru"}, {"rows", json::array({{{"id", ""}, {"text", "a"}}})}}, E::bad},
        {"numeric id", {{"target", "ru"}, {"rows", json::array({{{"id", 5}, {"text", "a"}}})}}, E::bad},
        {"no text", {{"target", "ru"}, {"rows", json::array({{{"id", "a"}}})}}, E::bad},
        {"empty row", {{"target", "ru"}, {"rows", json::array({json::object()})}}, E::bad},
    };
    // Comparing optionals checks both that a refusal happened and which kind it was.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.expected) << c.what;
    EXPECT_EQ(TranslationPlan::message(E::tooMany), "too many rows");
    EXPECT_EQ(TranslationPlan::message(E::bad), "bad rows");
}

TEST(TranslationRequest, KeepsRowsInOrderAndDropsBadLanguages) {
    // The first row has a malformed language, the second a number in its place, and the third
    // reuses the first id with an empty text.
    json args = {{"target", "ru"},
                 {"rows", json::array({{{"id", "a"}, {"text", "one"}, {"lang", "xx_YY"}},
                                       {{"id", "b"}, {"text", "two"}, {"lang", 7}},
                                       {{"id", "a"}, {"text", ""}, {"lang", "en"}}})}};
    auto parsed = TranslationPlan::parse(args);
    // Fatal, since std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<TranslationPlan::Request>(parsed));
    const auto& request = std::get<TranslationPlan::Request>(parsed);
    EXPECT_EQ(request.target, "ru");
    // A bad language costs the row only its language, not its place, and the request as a whole is
    // still accepted. Repeated ids and empty texts are kept as they came; merging them here would
    // break the row-by-row reply.
    EXPECT_EQ(request.rows, (std::vector<TranslationRow>{{"a", "one", {}}, {"b", "two", {}}, {"a", "", "en"}}));
}

TEST(TranslationRequest, PageFormsReasonsAndSwitches) {
    EXPECT_EQ(TranslatedRow::translated("a", "привет").json(), (json{{"id", "a"}, {"text", "привет"}}));
    // The source language is passed but left out of the page form; in these cases only a download
    // reason carries it as "from", which tells the page which language is missing.
    EXPECT_EQ(TranslatedRow::skipped("a", TranslationSkip::failed, "de").json(), (json{{"id", "a"}, {"reason", "failed"}}));
    EXPECT_EQ(TranslatedRow::skipped("a", TranslationSkip::download, "de").json(),
              (json{{"id", "a"}, {"reason", "download"}, {"from", "de"}}));
    EXPECT_EQ(TranslatedRow::skipped("a", TranslationSkip::same).json(), (json{{"id", "a"}, {"reason", "same"}}));

    // Text whose language could not be identified is reported as same, so the page sees it like a
    // row that needs no translation.
    EXPECT_EQ(TranslationPlan::reason(TranslationFailure::unidentified), TranslationSkip::same);
    EXPECT_EQ(TranslationPlan::reason(TranslationFailure::unsupported), TranslationSkip::unsupported);
    EXPECT_EQ(TranslationPlan::reason(TranslationFailure::notInstalled), TranslationSkip::download);
    EXPECT_EQ(TranslationPlan::reason(TranslationFailure::other), TranslationSkip::failed);
    // An installed pair gives no reason to skip, so the result is empty. A pair that is merely
    // supported gives the same download reason as the notInstalled failure above.
    EXPECT_EQ(TranslationPlan::reason(TranslationPairStatus::installed), std::nullopt);
    EXPECT_EQ(TranslationPlan::reason(TranslationPairStatus::supported), TranslationSkip::download);
    EXPECT_EQ(TranslationPlan::reason(TranslationPairStatus::unsupported), TranslationSkip::unsupported);

    // The first argument is the fallback and the second the given word, which is matched without
    // regard to case.
    EXPECT_EQ(resolve(TranslationDownload::sheet, std::string("SETTINGS")), TranslationDownload::settings);
    EXPECT_EQ(resolve(TranslationMode::hostWindow, std::string("window")), TranslationMode::hostWindow);
    EXPECT_EQ(resolve(TranslationMode::hostWindow, std::string("Off")), TranslationMode::off);
    EXPECT_EQ(resolve(TranslationMode::off, std::string("")), TranslationMode::off);
    // With no word given, the fallback stands.
    EXPECT_EQ(resolve(TranslationMode::hostWindow, std::nullopt), TranslationMode::hostWindow);
}
