/*
 * Checks how command-line arguments become a request and how requests and answers survive the trip
 * through JSON. Parsing has three results held in one variant: monostate when no automation option
 * is present, a request, or a string with the reason for a refusal. The two JSON readers treat bad
 * input differently: a request comes back as an empty optional, whereas an answer always comes
 * back and turns into a failure.
 */
#include "Murmelo/Automation/AutomationRequest.h"

#include <gtest/gtest.h>

namespace {

using murmelo::AutomationAnswer;
using murmelo::AutomationRequest;
using Op = AutomationRequest::Op;
using Format = AutomationRequest::Format;

// Sets every field that the cases vary, so that comparing whole requests also catches an option
// that changed a field it should not. The default arguments stand for what the parser must give
// when an option is absent.
AutomationRequest request(Op op, std::optional<std::string> app = {}, bool mic = false, bool stamps = false,
                          Format format = Format::plain) {
    AutomationRequest r;
    r.op = op;
    r.app = std::move(app);
    r.mic = mic;
    r.timestamps = stamps;
    r.format = format;
    return r;
}

TEST(AutomationRequest, ParsesTheThreeOperationsAndTravelsAsJson) {
    const std::vector<std::pair<std::vector<std::string>, AutomationRequest>> cases = {
        {{"--start"}, request(Op::start)},
        {{"--start", "--app", "zoom", "--mic"}, request(Op::start, "zoom", true)},
        {{"--mic", "--start"}, request(Op::start, std::nullopt, true)},
        {{"--stop-and-get"}, request(Op::stopAndGet)},
        {{"--stop-and-get", "--timestamps"}, request(Op::stopAndGet, std::nullopt, false, true)},
        {{"--latest"}, request(Op::latest)},
        {{"--latest", "--format", "markdown"}, request(Op::latest, std::nullopt, false, false, Format::markdown)},
        {{"--latest", "--format", "timestamps"}, request(Op::latest, std::nullopt, false, false, Format::timestamps)},
    };
    for (const auto& [args, expected] : cases) {
        const auto parsed = AutomationRequest::parse(args);
        ASSERT_TRUE(std::holds_alternative<AutomationRequest>(parsed)) << args.front();
        EXPECT_EQ(std::get<AutomationRequest>(parsed), expected) << args.front();
        // Through the command line's JSON and back, as the shell forwards it.
        const auto back = AutomationRequest::fromJson(nlohmann::json::parse(expected.json().dump()));
        // Going through dump() and parse() tests the written text, including that an absent app
        // comes back absent and not as an empty name.
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, expected);
    }
}

TEST(AutomationRequest, NoAutomationOptionIsNoRequest) {
    // No arguments at all and a lone link both give monostate, which is different from the string
    // given for a refusal.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"murmelo://start?app=zoom"}}) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(AutomationRequest::parse(args)));
    }
}

TEST(AutomationRequest, MalformedArgumentsAreRefusedWithAReason) {
    // Each row breaks one rule: two operations, a missing value, an option where a value belongs,
    // a repeated option, a modifier without an operation, modifiers that do not fit their
    // operation, an unknown format, and a link next to an operation.
    const std::vector<std::vector<std::string>> cases = {
        {"--start", "--latest"},
        {"--start", "--app"},
        {"--start", "--app", "--mic"},
        {"--start", "--app", "a", "--app", "b"},
        {"--mic"},
        {"--latest", "--mic"},
        {"--start", "--timestamps"},
        {"--stop-and-get", "--format", "plain"},
        {"--latest", "--format", "html"},
        {"--latest", "murmelo://stop"},
    };
    for (const auto& args : cases) {
        const auto parsed = AutomationRequest::parse(args);
        // The last argument is printed because several rows begin with the same one.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << args.back();
        EXPECT_FALSE(std::get<std::string>(parsed).empty());
    }
}

TEST(AutomationRequest, ForeignJsonIsNoRequest) {
    // Types are not converted: "yes" and 1 are no booleans. An empty app is refused although
    // leaving the app out is allowed.
    for (const char* text : {R"(null)", R"({"op": "delete"})", R"({"op": "start", "mic": "yes"})",
                             R"({"op": "start", "app": ""})", R"({"op": "latest", "format": "html"})",
                             R"({"op": "stopAndGet", "timestamps": 1})"}) {
        EXPECT_FALSE(AutomationRequest::fromJson(nlohmann::json::parse(text))) << text;
    }
}

TEST(AutomationAnswer, RoundTripsAndAMalformedAnswerIsAFailure) {
    const auto ok = AutomationAnswer::fromJson(AutomationAnswer::success("# Note").json());
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.text, "# Note");
    EXPECT_EQ(ok.exitStatus(), 0);
    const auto refused = AutomationAnswer::fromJson(AutomationAnswer::failure("refused by the user").json());
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.empty());
    EXPECT_EQ(refused.error, "refused by the user");
    EXPECT_NE(refused.exitStatus(), 0);
    // Without an "ok" field the answer counts as failed, even though it carries text.
    EXPECT_FALSE(AutomationAnswer::fromJson(nlohmann::json::parse(R"({"text": "x"})")).ok);
}

} // namespace
