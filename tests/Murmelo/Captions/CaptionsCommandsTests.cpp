/*
 * Pins down the JSON that CaptionsCommands builds and the conditions under which it answers a
 * command. The builders are fed odd, missing and mistyped input and their results compared with
 * expected JSON. The handler is driven with lambdas that count and record, so a test sees both its
 * verdict and what it did on the way.
 */
#include "Murmelo/Captions/CaptionsCommands.h"

#include <gtest/gtest.h>

using namespace murmelo::captions;
using nlohmann::json;

namespace {

TEST(CaptionsCommands, SnapshotFieldsOnlyWithTheFeature) {
    EXPECT_EQ(CaptionsCommands::fields(false, "Alt+Shift+C"), json::object());
    // A missing hotkey still yields the key, holding null, which differs from the empty object
    // given without the feature.
    EXPECT_EQ(CaptionsCommands::fields(true, std::nullopt), (json{{"captionsHotkey", nullptr}}));
    EXPECT_EQ(CaptionsCommands::fields(true, "Alt+Shift+C"), (json{{"captionsHotkey", "Alt+Shift+C"}}));
}

TEST(CaptionsCommands, StateListsRowsTheirTranslationsAndTheLayout) {
    // One row has a numeric id, b has no translation and the last row is no object: all five must
    // come back untouched. The translation z belongs to no row and is dropped.
    std::vector<json> rows = {{{"id", "a"}, {"text", "one"}}, {{"id", 7}}, {{"id", "b"}}, {{"id", "c"}}, json("odd")};
    std::map<std::string, json> translations = {
        {"a", {{"text", "un"}, {"lang", "fr"}}}, {"c", {{"text", "drei"}}}, {"z", {{"text", "lost"}}}};
    auto state = CaptionsCommands::state(rows, translations, "{\"bg\":1}",
                                         {{"fontSize", 32}, {"hint", true}, {"moving", false}});
    EXPECT_EQ(state["rows"], json(rows));
    // c is stored without a lang and gets an empty string rather than losing the key.
    EXPECT_EQ(state["translations"], json::parse(R"([{"rowId":"a","text":"un","lang":"fr"},
                                                      {"rowId":"c","text":"drei","lang":""}])"));
    EXPECT_EQ(state["palette"], "{\"bg\":1}");
    EXPECT_EQ(state["fontSize"], 32);
    EXPECT_EQ(state["hint"], true);
    // rows, translations, palette and the three layout fields; moving is covered only by this
    // count.
    EXPECT_EQ(state.size(), 6u);
}

TEST(CaptionsCommands, MissingOrMistypedLayoutFallsBack) {
    // A value of the wrong type counts as missing: 27.5 gives 28, and 1 is not taken for true. A
    // layout that is no object at all gives the same defaults.
    for (auto layout : {json::object(), json{{"fontSize", 27.5}, {"hint", "yes"}, {"moving", 1}}, json(nullptr)}) {
        auto state = CaptionsCommands::state({}, {}, std::nullopt, layout);
        EXPECT_EQ(state, (json{{"rows", json::array()}, {"translations", json::array()}, {"palette", nullptr},
                               {"fontSize", 28}, {"hint", false}, {"moving", false}}))
            << layout;
    }
}

TEST(CaptionsCommands, TheHandlerTakesOnlyCaptionsStateFromTheCaptionsViewWithTheFeature) {
    int layoutCalls = 0;
    auto state = [&] {
        ++layoutCalls;
        return json{{"ok", true}};
    };
    std::vector<json> replies;
    auto reply = [&](const json& r) { replies.push_back(r); };
    // One false flag or another command name is enough for a refusal, and then neither callback
    // runs: layoutCalls ends at 1, from the accepted call.
    EXPECT_FALSE(CaptionsCommands::handle("captionsState", false, true, state, reply));
    EXPECT_FALSE(CaptionsCommands::handle("captionsState", true, false, state, reply));
    EXPECT_FALSE(CaptionsCommands::handle("getState", true, true, state, reply));
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(CaptionsCommands::handle("captionsState", true, true, state, reply));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (json{{"ok", true}}));
    EXPECT_EQ(layoutCalls, 1);
}

} // namespace
