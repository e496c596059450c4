/*
 * Parses JSON call summaries into CallNotes and checks how text is tidied, which entries are
 * dropped and where the limits lie. The last test goes the other way and compares the JSON written
 * from a CallNotes value.
 */
#include "MurmeloCore/Cloud/CallNotes.h"

#include <gtest/gtest.h>

using namespace murmelo;
using json = nlohmann::json;

namespace {
// Passes an address because CallNotes::parse takes a pointer; the null case below therefore calls
// it directly.
std::optional<CallNotes> parse(const json& summary) { return CallNotes::parse(&summary); }
} // namespace

// Line breaks, tabs and U+2028 collapse to single spaces. A follow-up without a gist, decisions or
// actions does not make notes.
TEST(CallNotes, GistAndWhatYieldsNothing) {
    auto notes = parse(json{{"gist", " \n hello\t\r\n  world \u2028"}});
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->gist, "hello world");
    EXPECT_TRUE(notes->decisions.empty());
    EXPECT_EQ(notes->followup, CallNotes::Followup{});
    EXPECT_FALSE(parse(json{{"followup", {{"subject", "s"}, {"body", "b"}}}}));
    EXPECT_FALSE(parse(json::array()));
    EXPECT_FALSE(CallNotes::parse(nullptr));

    auto cut = parse(json{{"gist", std::string(1199, 'a') + " " + std::string(100, 'b')}});
    EXPECT_EQ(cut->gist, std::string(1199, 'a')) << "the space the cut leaves is trimmed";
}

TEST(CallNotes, ItemsTimesAndLimits) {
    // Blank text and bare strings are skipped, and the time "12" is text, not a number, so it
    // becomes -1. One decision is enough for notes even without a gist.
    auto notes = parse(json{{"decisions", {{{"text", "  "}}, "bare", {{"text", "kept"}, {"t", "12"}}}}});
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->decisions, (std::vector<CallNotes::Decision>{{"kept", -1}}));

    json timed = json::array();
    // Zero is a real time and must stay apart from -1, which stands for a missing, negative or
    // non-numeric one.
    for (const json& t : {json(12.5), json(0), json(-3), json(true)}) timed.push_back({{"text", "x"}, {"t", t}});
    timed.push_back({{"text", "x"}});
    std::vector<double> times;
    const auto timedNotes = parse(json{{"decisions", timed}});
    for (const auto& d : timedNotes->decisions) times.push_back(d.t);
    EXPECT_EQ(times, (std::vector<double>{12.5, 0, -1, -1, -1}));

    // The blank first entry must not use up a place: the limits of 6 decisions and 8 actions apply
    // to what is kept, so "item 0" comes first.
    json many = json::array({{{"text", ""}}});
    for (int i = 0; i < 10; ++i) many.push_back({{"text", "item " + std::to_string(i)}});
    auto capped = parse(json{{"decisions", many}, {"actions", many}});
    EXPECT_EQ(capped->decisions.size(), 6u);
    EXPECT_EQ(capped->decisions.front().text, "item 0");
    EXPECT_EQ(capped->actions.size(), 8u);
}

// "me" matches in either case but is not trimmed, so " me" is other, as are non-text values.
TEST(CallNotes, OwnersAndWho) {
    struct Case {
        json who;
        CallNotes::Who expected;
    };
    for (const auto& c : std::vector<Case>{{"me", CallNotes::Who::me}, {"mE", CallNotes::Who::me}, {" me", CallNotes::Who::other},
                                           {"you", CallNotes::Who::other}, {3, CallNotes::Who::other}, {nullptr, CallNotes::Who::other}}) {
        json action = {{"text", "t"}};
        // The null row leaves the key out altogether.
        if (!c.who.is_null()) action["who"] = c.who;
        EXPECT_EQ(parse(json{{"actions", {action}}})->actions[0].who, c.expected) << c.who;
    }
    auto owner = [](const std::string& name) { return parse(json{{"actions", {{{"text", "t"}, {"owner", name}}}}})->actions[0].owner; };
    EXPECT_EQ(owner(std::string(40, 'o')), std::string(40, 'o'));
    // A single word over 40 characters leaves nothing, while 40 letters followed by more words
    // keep those 40.
    EXPECT_EQ(owner(std::string(45, 'o')), "");
    EXPECT_EQ(owner(std::string(40, 'o') + " and more"), std::string(40, 'o'));
}

// The subject becomes one line. The body keeps its line breaks, but a run of four shrinks to two,
// which is one blank line.
TEST(CallNotes, FollowupBody) {
    auto notes = parse(json{{"gist", "g"}, {"followup", {{"subject", " Re:\n sync "}, {"body", "First\r\n\r\n\r\n\r\n  a   middle  line \r\nLast"}}}});
    EXPECT_EQ(notes->followup.subject, "Re: sync");
    EXPECT_EQ(notes->followup.body, "First\n\na middle line\nLast");
}

// Empty fields and the time -1 are written out rather than omitted. Comparing parsed JSON makes
// key order and spacing irrelevant.
TEST(CallNotes, PageFormHasEveryKey) {
    CallNotes notes{"", {}, {{CallNotes::Who::me, "", "t", -1}}, {}};
    EXPECT_EQ(notes.json(), json::parse(R"({"gist":"","decisions":[],"actions":[{"who":"me","owner":"","text":"t","t":-1}],
        "followup":{"subject":"","body":""}})"));
}
