/*
 * Tests the way of a page message through the bridge: parsing, the view's role, the feature
 * handlers in their order, the core commands and the single reply. A message that cannot be parsed
 * is answered inside the call, while a handled command is answered on a later turn of the main
 * loop. The last tests call BridgeMessage and BridgeArgs directly, for the nesting limit and for
 * the typed reading of arguments. Throughout, odd input must end in an error or an absent value,
 * never in a second reply.
 */
#include "BridgeFixture.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "Murmelo/Bridge/BridgeMessage.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace bridgetest {
namespace {

using murmelo::BridgeArgs;
using murmelo::BridgeMessage;
using murmelo::BridgeReply;

TEST_F(BridgeTest, GetStateIsAnsweredOnALaterTurnWithTheSnapshot) {
    make();
    auto answers = post(R"({"cmd":"getState"})");
    EXPECT_TRUE(answers->empty()) << "a handled command is never answered inside the call";
    main->drain();
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_FALSE(answers->front().error);
    ASSERT_TRUE(answers->front().value);
    EXPECT_TRUE(answers->front().value->contains("session"));
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredAtOnceWithBadMessage) {
    make();
    // Covers a command of the wrong type or missing, a body that is not an object, and text that
    // is not strict JSON, such as an empty body, trailing text, a trailing comma or single quotes.
    for (std::string body : {R"({"cmd":7})", R"("getState")", R"(["getState"])", R"({"args":{}})", R"({"cmd":null})",
                             R"({"cmd":["getState"]})", R"({"cmd":{"name":"getState"}})", "", "{", "null", "7",
                             R"({"cmd":"getState"} trailing)", R"({"cmd":"getState",})", R"({'cmd':'getState'})"}) {
        auto answers = post(body);
        ASSERT_EQ(answers->size(), 1u) << body;
        EXPECT_EQ(answers->front().error, "bad message") << body;
        EXPECT_FALSE(answers->front().value) << body;
        // A second look after the drain shows that no late reply follows the immediate one.
        main->drain();
        EXPECT_EQ(answers->size(), 1u) << body;
    }
}

TEST_F(BridgeTest, ArgsThatAreNotAnObjectBecomeEmpty) {
    make();
    json seen;
    bridge->setHandler(Bridge::Feature::library, [&](const std::string& cmd, const json& args, Bridge::ViewRole, const BridgeReply& reply) {
        // Returning false passes the command on, so getState below still reaches the core.
        if (cmd != "echo") return false;
        seen = args;
        reply.value(nullptr);
        return true;
    });
    // Each is valid JSON of another type. The command still runs, with an empty object in place of
    // the argument, so handlers can count on getting an object.
    for (std::string args : {"5", "\"x\"", "[1,2]", "null", "true"}) {
        ask(R"({"cmd":"echo","args":)" + args + "}");
        EXPECT_EQ(seen, json::object()) << args;
    }
    ask(R"({"cmd":"echo","args":{"a":1}})");
    EXPECT_EQ(seen, (json{{"a", 1}}));
    auto state = ask(R"({"cmd":"getState","args":5})");
    EXPECT_FALSE(state.error);
    EXPECT_TRUE(state.value->is_object());
}

TEST_F(BridgeTest, UnknownCommandsAndSatelliteLimits) {
    make();
    EXPECT_EQ(ask(R"({"cmd":"nope"})").error, "unknown command nope");
    EXPECT_EQ(ask(R"({"cmd":"GetState"})").error, "unknown command GetState") << "names match exactly";
    bool stopRan = false;
    // Registered for the core, where the main view may call it; the callout below may not.
    bridge->setCommand("stop", [&](const json&, const BridgeReply& reply) {
        stopRan = true;
        reply.value(nullptr);
    });
    // A satellite gets the same error as for a command that does not exist, and the command does
    // not run.
    EXPECT_EQ(ask(R"({"cmd":"stop"})", callout.get()).error, "unknown command stop");
    EXPECT_FALSE(stopRan);
    auto fromCaptions = ask(R"({"cmd":"getState"})", captions.get());
    EXPECT_FALSE(fromCaptions.error);
    EXPECT_TRUE(fromCaptions.value->contains("settings"));

    // A view registered under no satellite role counts as the main view.
    testsupport::FakeWebView stranger;
    EXPECT_FALSE(ask(R"({"cmd":"stop"})", &stranger).error);
    EXPECT_TRUE(stopRan);
    EXPECT_EQ(bridge->role(&stranger), Bridge::ViewRole::main);
    EXPECT_EQ(bridge->role(captions.get()), Bridge::ViewRole::captions);
    // Roles are looked up by the registered view, so the same pointer changes its role once its
    // entry is gone.
    bridge->detach(Bridge::ViewRole::captions);
    EXPECT_EQ(bridge->role(captions.get()), Bridge::ViewRole::main) << "a removed satellite entry counts as main";
}

TEST_F(BridgeTest, FeatureHandlersAreOfferedInOrderAndMayPassOn) {
    make();
    std::vector<std::string> offered;
    auto handler = [&](std::string name, bool takes) {
        // The name is captured by value because the returned function outlives this call; the list
        // is shared by reference and lives until the test ends.
        return [&offered, name, takes](const std::string& cmd, const json&, Bridge::ViewRole role, const BridgeReply& reply) {
            offered.push_back(name + ":" + std::string(Bridge::name(role)));
            if (!takes || cmd != "shared") return false;
            reply.value(name);
            return true;
        };
    };
    // Installed out of order on purpose: the order is the features', not the installers'.
    bridge->setHandler(Bridge::Feature::notes, handler("notes", true));
    bridge->setHandler(Bridge::Feature::radar, handler("radar", true));
    bridge->setHandler(Bridge::Feature::library, handler("library", false));
    bridge->setHandler(Bridge::Feature::captions, handler("captions", true));
    auto answer = ask(R"({"cmd":"shared"})", callout.get());
    EXPECT_EQ(answer.value, json("radar"));
    // Radar took the command, so captions and notes were not asked, although both would have taken
    // it.
    EXPECT_EQ(offered, (std::vector<std::string>{"library:callout", "radar:callout"}));

    // Passed on by every handler, the core runs it (the library acted and still passed it on).
    offered.clear();
    auto core = ask(R"({"cmd":"getState"})");
    EXPECT_TRUE(core.value->is_object());
    EXPECT_EQ(offered, (std::vector<std::string>{"library:main", "radar:main", "captions:main", "notes:main"}));
}

TEST_F(BridgeTest, EveryMessageGetsExactlyOneReplyWhateverTheHandlerDoes) {
    make();
    // Holds a copy of the reply beyond the handler's return, which keeps the message open.
    std::optional<BridgeReply> kept;
    bridge->setHandler(Bridge::Feature::files, [&](const std::string& cmd, const json&, Bridge::ViewRole, const BridgeReply& reply) {
        if (cmd == "throwsFirst") throw std::runtime_error("disk on fire");
        // The reply given before the throw stands, and the exception adds no second one.
        if (cmd == "throwsAfter") {
            reply.value(1);
            throw std::runtime_error("late");
        }
        // The first call wins; the later value and the later error are both dropped.
        if (cmd == "twice") {
            reply.value(1);
            reply.value(2);
            reply.error("three");
            return true;
        }
        // Claims the command but keeps no copy of the reply. When the last copy goes unanswered,
        // the page gets "no reply" instead of waiting for ever.
        if (cmd == "drops") return true;
        if (cmd == "later") {
            kept = reply;
            return true;
        }
        // Not a std::exception, so there is no text to pass on and the reply is the general
        // "failed".
        if (cmd == "throwsOther") throw 42;
        return false;
    });
    struct Case {
        std::string cmd;
        std::optional<json> value;
        std::optional<std::string> error;
    };
    for (const auto& c : std::vector<Case>{{"throwsFirst", std::nullopt, "disk on fire"},
                                           {"throwsAfter", json(1), std::nullopt},
                                           {"twice", json(1), std::nullopt},
                                           {"drops", std::nullopt, "no reply"},
                                           {"throwsOther", std::nullopt, "failed"}}) {
        auto answer = ask(R"({"cmd":")" + c.cmd + R"("})");
        EXPECT_EQ(answer.value, c.value) << c.cmd;
        EXPECT_EQ(answer.error, c.error) << c.cmd;
    }

    auto answers = post(R"({"cmd":"later"})");
    main->drain();
    EXPECT_TRUE(answers->empty());
    ASSERT_TRUE(kept);
    // A reply may be given from another thread. The join makes sure it was given before the loop
    // is drained.
    std::thread([reply = *kept] { reply.value("done"); }).join();
    // Dropping the last copy after an answer must not add a "no reply".
    kept.reset();
    main->drain();
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front().value, json("done"));
}

TEST_F(BridgeTest, RepliesKeepTheOrderOfTheMessages) {
    make();
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        // Even numbers fail as unknown commands and odd ones succeed, so errors and values must
        // share one order: neither kind may overtake the other.
        bridge->receive(i % 2 ? R"({"cmd":"getState"})" : R"({"cmd":"nope"})", nullptr,
                        [&order, i](std::optional<json>, std::optional<std::string>) { order.push_back(i); });
    }
    main->drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
}

// Hostile page text: each gets exactly one error reply and changes nothing.
TEST_F(BridgeTest, HostileMessagesGetAnErrorAndChangeNothing) {
    make();
    int handlerCalls = 0;
    bridge->setHandler(Bridge::Feature::library, [&](const std::string&, const json&, Bridge::ViewRole, const BridgeReply&) {
        ++handlerCalls;
        return false;
    });
    // The snapshot and the script count are taken before the hostile messages and compared after
    // them.
    auto before = bridge->state();
    size_t scriptsBefore = mainView->scripts.size();
    handlerCalls = 0;

    // 4 << 20 is 4,194,304 characters, still within the size limit, so this text gets as far as
    // dispatch.
    std::string megabytes(4 << 20, 'a');
    // Nesting this deep could exhaust the stack of a recursive parser, so it has to be refused by
    // the depth limit.
    std::string deep = R"({"cmd":"getState","args":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    std::string deepObjects;
    for (int i = 0; i < 5000; ++i) deepObjects += R"({"a":)";
    deepObjects += "1" + std::string(5000, '}');
    struct Case {
        std::string name;
        std::string body;
        std::string error;
    };
    // The body with the NUL byte needs its length of 19 given, since a string built from the bare
    // literal would end at the NUL. In the last case the argument alone fills maxBytes, so the
    // whole body is over the limit.
    std::vector<Case> cases{
        {"command of megabytes", R"({"cmd":")" + megabytes + R"("})", "unknown command " + megabytes},
        {"arrays nested 100000 deep", deep, "bad message"},
        {"objects nested 5000 deep", deepObjects, "bad message"},
        {"invalid UTF-8 in the command", "{\"cmd\":\"get\xff\xfeState\"}", "bad message"},
        {"invalid UTF-8 in an argument", "{\"cmd\":\"getState\",\"args\":{\"t\":\"\xc3\"}}", "bad message"},
        {"overlong UTF-8", "{\"cmd\":\"\xc0\xafx\"}", "bad message"},
        {"lone surrogate escape", R"({"cmd":"\ud800"})", "bad message"},
        {"NaN literal", R"({"cmd":"getState","args":{"limit":NaN}})", "bad message"},
        {"Infinity literal", R"({"cmd":"x","args":{"limit":Infinity}})", "bad message"},
        {"NUL byte", std::string("{\"cmd\":\"getState\0\"}", 19), "bad message"},
        {"command of the wrong type", R"({"cmd":1e30})", "bad message"},
        {"body over the size limit", R"({"cmd":"x","args":{"t":")" + std::string(BridgeMessage::maxBytes, 'b') + R"("}})",
         "bad message"},
    };
    for (const auto& c : cases) {
        auto answer = ask(c.body);
        EXPECT_FALSE(answer.value) << c.name;
        EXPECT_EQ(answer.error, c.error) << c.name;
    }
    // Only the well-formed megabyte name reached dispatch (and the handler passed it on).
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(bridge->state(), before);
    EXPECT_EQ(mainView->scripts.size(), scriptsBefore);
    // Nothing was written to the stored settings either.
    EXPECT_TRUE(defaults.object("settings") == std::nullopt);

    // Big but sound arguments are no fault: they reach the command.
    auto big = ask(R"({"cmd":"getState","args":{"text":")" + megabytes + R"(","n":1e30}})");
    EXPECT_FALSE(big.error);
}

TEST(BridgeMessage, DepthIsCountedOutsideStringsOnly) {
    // Brackets inside a string do not count, and the escaped quote in "b" does not end its string;
    // the real depth is 1.
    EXPECT_FALSE(BridgeMessage::nestsDeeperThan(R"({"a":"[[[[[[[[[[[[","b":"\"[[[["})", 2));
    // The object and two arrays make three levels, one more than allowed; the next line has
    // exactly two, which is still within the limit.
    EXPECT_TRUE(BridgeMessage::nestsDeeperThan(R"({"a":[[1]]})", 2));
    EXPECT_FALSE(BridgeMessage::nestsDeeperThan(R"({"a":[1]})", 2));
    // The body and its args are two levels already.
    auto limit = std::string(BridgeMessage::maxDepth - 2, '[') + std::string(BridgeMessage::maxDepth - 2, ']');
    auto atLimit = BridgeMessage::parse(R"({"cmd":"x","args":{"a":)" + limit + "}}");
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->cmd, "x");
    // One more array around the same text is one level too many, and parse gives nothing.
    EXPECT_FALSE(BridgeMessage::parse(R"({"cmd":"x","args":{"a":[)" + limit + "]}}"));
}

TEST(BridgeArgs, WrongTypesAndHostileNumbersAreAbsent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The edges matter most. "two63" is 2^63, one above the largest int64_t, and that largest
    // value itself rounds to 2^63 as a double, so a plain "greater than" check would let it
    // through. "maxU" would turn into -1 if it were simply cast to a signed type.
    json args = {{"five", 5},          {"negative", -3},   {"float5", 5.0},      {"fraction", 2.5},
                 {"huge", 1e30},       {"nan", nan},       {"inf", inf},         {"text5", "5"},
                 {"flag", true},       {"two63", 9223372036854775808.0},        {"maxU", UINT64_MAX},
                 {"minI", INT64_MIN},  {"null", nullptr},  {"list", json::array({1})}};
    struct Case {
        std::string key;
        std::optional<int64_t> integer;
    };
    // A whole number written as a float counts as an integer, so 5.0 gives 5, but 2.5 is absent
    // and not rounded. INT64_MIN is the lowest value that fits and is accepted.
    for (const auto& c : std::vector<Case>{{"five", 5},
                                           {"negative", -3},
                                           {"float5", 5},
                                           {"fraction", std::nullopt},
                                           {"huge", std::nullopt},
                                           {"nan", std::nullopt},
                                           {"inf", std::nullopt},
                                           {"text5", std::nullopt},
                                           {"flag", std::nullopt},
                                           {"two63", std::nullopt},
                                           {"maxU", std::nullopt},
                                           {"minI", INT64_MIN},
                                           {"null", std::nullopt},
                                           {"list", std::nullopt},
                                           {"missing", std::nullopt}}) {
        EXPECT_EQ(BridgeArgs::integer(args, c.key), c.integer) << c.key;
    }
    // A value outside the range is absent, not clamped: 5 with the range 0 to 4 does not become 4.
    EXPECT_EQ(BridgeArgs::integer(args, "five", 0, 4), std::nullopt) << "out of the caller's range";
    EXPECT_EQ(BridgeArgs::integer(args, "maxU", 0, -1), std::nullopt);
    // Fractions are fine for number, but NaN and infinity are absent, so callers get finite
    // values.
    EXPECT_EQ(BridgeArgs::number(args, "fraction"), 2.5);
    EXPECT_EQ(BridgeArgs::number(args, "nan"), std::nullopt);
    EXPECT_EQ(BridgeArgs::number(args, "inf"), std::nullopt);
    EXPECT_EQ(BridgeArgs::number(args, "text5"), std::nullopt);
    // There is no conversion between types: the text "5" is a string and not a number, and the
    // number 5 is neither a string nor a boolean.
    EXPECT_EQ(BridgeArgs::string(args, "text5"), "5");
    EXPECT_EQ(BridgeArgs::string(args, "five"), std::nullopt);
    EXPECT_EQ(BridgeArgs::boolean(args, "flag"), true);
    EXPECT_EQ(BridgeArgs::boolean(args, "five"), std::nullopt);
    EXPECT_EQ(BridgeArgs::string(json(5), "x"), std::nullopt) << "arguments that are not an object";
}

} // namespace
} // namespace bridgetest
