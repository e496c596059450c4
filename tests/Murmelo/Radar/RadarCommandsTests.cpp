/*
 * Checks which page commands the radar takes for itself and which it leaves to the core, depending
 * on the view that sent them. A command goes through handle, which says whether it was taken; its
 * effects reach the rig through hooks and its reply through the main loop. Events for the callout
 * are queued until that page asks for its state. The remaining tests cover the manual start, which
 * is remembered for a short time, the state snapshot and the test for heard words.
 */
#include "support/MemoryDefaults.h"
#include "Murmelo/Radar/RadarCommands.h"
#include "RadarFakes.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using murmelo::BridgeReply;
using murmelo::Settings;
using murmelo::radar::RadarCommands;
using nlohmann::json;
using Role = murmelo::Bridge::ViewRole;

namespace {

// Stands in for the owner of the commands and records each effect in its own list. featureOn and
// settings are read through hooks at call time, so a test can change them after construction.
struct CommandsRig {
    CommandsRig() {
        RadarCommands::Hooks h;
        h.main = loops.main;
        h.featureOn = [this] { return featureOn; };
        h.settings = [this] { return settings; };
        // Applies the change as well as recording it, so a later command is compared with the new
        // settings.
        h.updateSettings = [this](const json& c) {
            settings.apply(c);
            updates.push_back(c);
        };
        h.sendToCallout = [this](const json& e) { sent.push_back(e); };
        h.copyText = [this](const std::string& t) { copied.push_back(t); };
        h.now = [this] { return loops.clock->monotonic(); };
        h.defaults = &defaults;
        commands = RadarCommands::make(h);
        commands->onAnswer = [this](const std::string& a) { answers.push_back(a); };
        commands->onCalloutSize = [this](double h) { sizes.push_back(h); };
        commands->onIntroDone = [this](bool e) { intros.push_back(e); };
    }

    // The command's result and its reply (none: not answered here).
    std::pair<bool, std::optional<json>> run(const std::string& cmd, const json& args, Role role) {
        // Tells two cases apart: an empty optional means no reply came, while a JSON null means a
        // reply without a value. It is shared because the reply's callback may outlive this call.
        auto answer = std::make_shared<std::optional<json>>();
        bool taken = commands->handle(cmd, args, role,
                                      BridgeReply(cmd, [answer](std::optional<json> v, std::optional<std::string>) {
                                          *answer = v.value_or(json(nullptr));
                                      }, loops.main));
        // The reply is delivered on the main loop, so it can be read only after a pump.
        loops.pump();
        return {taken, *answer};
    }

    radartest::Loops loops;
    testsupport::MemoryDefaults defaults;
    Settings settings;
    bool featureOn = true;
    std::shared_ptr<RadarCommands> commands;
    std::vector<json> updates, sent;
    std::vector<std::string> copied, answers;
    std::vector<double> sizes;
    std::vector<bool> intros;
};

TEST(RadarCommands, WithoutTheFeatureNothingIsTakenAndTheSnapshotIsEmpty) {
    CommandsRig rig;
    rig.featureOn = false;
    for (auto [cmd, role] : {std::pair{"radarAnswer", Role::callout}, {"getState", Role::callout},
                             {"radarIntroDone", Role::main}, {"start", Role::main}})
        EXPECT_FALSE(rig.run(cmd, json::object(), role).first) << cmd;
    // The refused commands must leave no trace: getState did not mark the callout ready, and start
    // was not remembered.
    EXPECT_FALSE(rig.commands->calloutReady());
    EXPECT_EQ(rig.commands->state(), json::object());
    EXPECT_FALSE(rig.commands->takeManualStart());
}

TEST(RadarCommands, RoutingByRole) {
    CommandsRig rig;
    struct Case {
        std::string cmd;
        Role role;
        bool taken;
    } cases[] = {
        {"radarAnswer", Role::callout, true}, {"radarAnswer", Role::main, true},  {"radarAnswer", Role::captions, false},
        {"calloutSize", Role::main, false},   {"radarIntroDone", Role::callout, false},
        {"start", Role::callout, false},      {"other", Role::callout, false},
    };
    for (const auto& c : cases) {
        auto [taken, reply] = rig.run(c.cmd, {{"action", "accept"}}, c.role);
        EXPECT_EQ(taken, c.taken) << c.cmd;
        if (taken) {
            EXPECT_EQ(reply, json(nullptr)) << c.cmd;
        }
    }
    // Two entries, one for each view whose answer was taken; the captions' answer was not passed
    // on.
    EXPECT_EQ(rig.answers, (std::vector<std::string>{"accept", "accept"}));
    rig.run("radarAnswer", {{"action", 3}}, Role::callout);
    // An action that is not a string is still passed on, as an empty one.
    EXPECT_EQ(rig.answers.back(), "");
}

TEST(RadarCommands, CalloutSizeTakesOnlyFinitePositiveNumbers) {
    CommandsRig rig;
    // Zero, negative, infinite, text and null: each is taken and answered with null, so the page
    // is not left waiting, but no size is passed on.
    for (const json& h : {json(0), json(-5), json(std::numeric_limits<double>::infinity()), json("120"), json(nullptr)}) {
        auto [taken, reply] = rig.run("calloutSize", {{"height", h}}, Role::callout);
        EXPECT_TRUE(taken);
        EXPECT_EQ(reply, json(nullptr));
    }
    EXPECT_TRUE(rig.sizes.empty());
    rig.run("calloutSize", {{"height", 0.001}}, Role::callout);
    // There is no lower limit beyond being above zero.
    EXPECT_EQ(rig.sizes, std::vector<double>{0.001});
}

TEST(RadarCommands, MicrophoneSwitchFromTheCalloutOnlyWhenItChanges) {
    CommandsRig rig;
    rig.run("setSettings", {{"mic", true}, {"radar", true}}, Role::callout);
    // The microphone is already on by default, so nothing changes and no update is made.
    EXPECT_TRUE(rig.updates.empty());
    rig.run("setSettings", {{"mic", false}, {"radar", true}}, Role::callout);
    // Only the microphone key gets through; the other setting sent by the callout is dropped.
    EXPECT_EQ(rig.updates, (std::vector<json>{json{{"mic", false}}}));
    // From the main view the core's own "setSettings" serves.
    EXPECT_FALSE(rig.run("setSettings", {{"mic", true}}, Role::main).first);
}

TEST(RadarCommands, CopyForTheCalloutWaitsForItsPage) {
    CommandsRig rig;
    auto [taken, reply] = rig.run("copy", {{"from", "callout"}, {"text", "hello"}}, Role::main);
    EXPECT_TRUE(taken);
    EXPECT_EQ(rig.copied, std::vector<std::string>{"hello"});
    // The text is copied at once, but the "copied" notice is held back, since the page has not yet
    // asked for its state.
    EXPECT_TRUE(rig.sent.empty());
    // Without "callout" as its origin a copy is left to the core.
    EXPECT_FALSE(rig.run("copy", {{"text", "x"}}, Role::main).first);
    EXPECT_FALSE(rig.run("copy", {{"from", "main"}, {"text", "x"}}, Role::main).first);
    // The page loads and asks for its state: the core answers it, the queue follows.
    EXPECT_FALSE(rig.run("getState", json::object(), Role::callout).first);
    EXPECT_EQ(rig.sent, (std::vector<json>{json({{"type", "radar"}, {"phase", "copied"}})}));
    // Once the page is ready, events go straight out without queueing.
    rig.commands->deliverToCallout({{"type", "radar"}, {"phase", "withdrawn"}});
    EXPECT_EQ(rig.sent.size(), 2u);
    // A new view: not ready, and what was queued for the old one is dropped.
    rig.commands->calloutMade();
    rig.commands->deliverToCallout({{"type", "radar"}, {"phase", "withdrawn"}});
    rig.commands->calloutMade();
    // The event queued after the first new view is gone after the second, so a fresh page never
    // gets news meant for its predecessor.
    EXPECT_TRUE(rig.commands->calloutQueue().empty());
}

TEST(RadarCommands, ManualStartIsTakenOnceWithinTenSeconds) {
    CommandsRig rig;
    // The command is noted but not taken, so the core still starts the session itself.
    EXPECT_FALSE(rig.run("start", {{"appId", "us.zoom.xos"}}, Role::main).first);
    rig.loops.clock->advance(std::chrono::milliseconds(9999));
    // 9999 ms is just inside the limit, while exactly 10 s below is already too late. Taking the
    // start also clears it, so the next call finds nothing.
    EXPECT_EQ(rig.commands->takeManualStart(), "us.zoom.xos");
    EXPECT_FALSE(rig.commands->takeManualStart());
    rig.run("start", json::object(), Role::main);
    rig.loops.clock->advance(std::chrono::seconds(10));
    EXPECT_FALSE(rig.commands->takeManualStart());
    rig.run("start", json::object(), Role::main);
    // An empty string means a manual start that named no application, which differs from no manual
    // start at all.
    EXPECT_EQ(rig.commands->takeManualStart(), "");
}

TEST(RadarCommands, IntroAnswerSnapshotAndHeardWords) {
    CommandsRig rig;
    rig.run("radarIntroDone", {{"enable", "yes"}}, Role::main);
    rig.run("radarIntroDone", {{"enable", true}}, Role::main);
    // Only a real JSON true enables; the text "yes" counts as false, though the answer is still
    // reported.
    EXPECT_EQ(rig.intros, (std::vector<bool>{false, true}));

    // Both keys are present even with nothing to tell: null for no offer, false for no pending
    // intro.
    EXPECT_EQ(rig.commands->state(), (json{{"radar", nullptr}, {"radarIntro", false}}));
    rig.defaults.set("radarIntroPending", true);
    rig.commands->offer = json{{"appId", "us.zoom.xos"}};
    EXPECT_EQ(rig.commands->state(), (json{{"radar", {{"appId", "us.zoom.xos"}}}, {"radarIntro", true}}));

    EXPECT_FALSE(RadarCommands::heardWords({}));
    // Blank text, a text that is a number and a row that is not an object all count as nothing
    // heard, without failing.
    EXPECT_FALSE(RadarCommands::heardWords({{{"text", " \n\t"}}, {{"text", 5}}, json("x")}));
    // One row with something other than white space is enough, whatever the rows before it hold.
    EXPECT_TRUE(RadarCommands::heardWords({{{"text", " "}}, {{"text", " hi "}}}));
}

} // namespace
