/*
 * Follows events from send() to the views, and checks what the bridge remembers and reports on the
 * way. An event sent to everyone first updates the live state, the recent rows and the hooks, then
 * goes as a script to each attached view whose filter takes its type. Session ids decide whether a
 * row belongs to the current record, to the previous one or to a new one, so the order of status
 * and row events in a test matters. Events emitted by the session take the same path, but only
 * once the main loop is pumped.
 */
#include "BridgeFixture.h"

#include <cmath>
#include <limits>
#include <thread>

namespace bridgetest {
namespace {

json row(const std::string& id, bool final = false) {
    return {{"id", id}, {"source", "app"}, {"start", 0}, {"end", 1}, {"text", "t " + id}, {"final", final}};
}
// Without a session the key is left out altogether rather than set to null; the bridge treats such
// a row as belonging to no particular record.
json rowEvent(const std::string& id, std::optional<std::string> session = std::nullopt, bool final = false) {
    json event = {{"type", "row"}, {"row", row(id, final)}};
    if (session) event["session"] = *session;
    return event;
}
json status(const std::string& state, std::optional<std::string> id = std::nullopt) {
    json s = {{"state", state}};
    if (id) s["id"] = *id;
    return {{"type", "status"}, {"status", s}};
}
// A row without an id shows up as an empty string, so it would be noticed in a comparison.
std::vector<std::string> ids(const std::vector<json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.value("id", ""));
    return out;
}

TEST_F(BridgeTest, EachViewGetsTheTypesOfItsFilter) {
    make();
    for (const char* type : {"row", "status", "palette", "settings", "captionsLayout", "translation", "level", "model",
                             "pending", "error", "library", "fileJob", ""}) {
        json event = {{"type", type}};
        if (std::string(type) == "row") event = rowEvent("r1");
        bridge->send(event);
    }
    bridge->send(json::array({1, 2})); // no type at all: main only
    // The last two entries are both empty: one is the event whose type is "", the other the array,
    // which has no type.
    EXPECT_EQ(mainView->types(), (std::vector<std::string>{"row", "status", "palette", "settings", "captionsLayout", "translation",
                                                           "level", "model", "pending", "error", "library", "fileJob", "", ""}));
    EXPECT_EQ(captions->types(),
              (std::vector<std::string>{"row", "status", "palette", "settings", "captionsLayout", "translation"}));
    EXPECT_EQ(callout->types(), (std::vector<std::string>{"palette", "settings"}));
    EXPECT_EQ(mainView->events().front(), rowEvent("r1")) << "the page receives the same object";
}

// Naming a role delivers the event and nothing more: the row is not remembered, and the live
// status does not reach the hook.
TEST_F(BridgeTest, SendToOneViewHasNoSideEffectsAndNoCopies) {
    make();
    bool liveCalled = false;
    bridge->onLiveChanged = [&](bool) { liveCalled = true; };
    bridge->send(rowEvent("f1"), Bridge::ViewRole::main);
    bridge->send(status("live"), Bridge::ViewRole::captions);
    EXPECT_EQ(mainView->types(), (std::vector<std::string>{"row"}));
    EXPECT_EQ(captions->types(), (std::vector<std::string>{"status"}));
    EXPECT_TRUE(callout->scripts.empty());
    EXPECT_TRUE(bridge->recentRows().empty());
    EXPECT_FALSE(liveCalled);
}

TEST_F(BridgeTest, ClosedViewsAreSkipped) {
    make();
    // Lets go of the fixture's owning pointer, as when a window closes. Sending must pass over the
    // missing view and still serve the others.
    captions.reset();
    bridge->send(rowEvent("r1"));
    EXPECT_EQ(mainView->types().size(), 1u);
    mainView.reset();
    bridge->send({{"type", "palette"}, {"id", "p"}});
    EXPECT_EQ(callout->types(), (std::vector<std::string>{"palette"}));
}

TEST_F(BridgeTest, StatusDrivesLiveStateAndTheCurrentSession) {
    make();
    std::vector<bool> live;
    bridge->onLiveChanged = [&](bool value) { live.push_back(value); };
    bridge->send(status("live", "rec-1"));
    bridge->send(rowEvent("a", "rec-1"));
    // The accessor returns the bridge's own map, so the test can put a translation in directly and
    // later see it cleared.
    bridge->recentTranslations()["a"] = {{"type", "translation"}, {"rowId", "a"}};
    bridge->send({{"type", "status"}, {"status", {{"id", "x"}}}}); // no state: not live
    bridge->send({{"type", "status"}, {"status", "live"}});         // not an object: nothing
    // Two calls in all: true for "live" and false for the status without a state. The row and the
    // status that is a plain string add none.
    EXPECT_EQ(live, (std::vector<bool>{true, false}));
    // A status without a state still names a record, and that id replaces rec-1 as the current
    // one.
    EXPECT_EQ(bridge->rowSession(), "x");

    // A new start empties the recent rows and translations and moves the current id "x" to the
    // previous one. No id is given here, so there is no current record for now.
    bridge->send(status("starting"));
    EXPECT_TRUE(bridge->recentRows().empty());
    EXPECT_TRUE(bridge->recentTranslations().empty());
    EXPECT_EQ(bridge->previousRowSession(), "x");
    EXPECT_EQ(bridge->rowSession(), std::nullopt);

    // A "starting" status that already names the new record makes it current at once.
    bridge->send(status("starting", "rec-2"));
    EXPECT_EQ(bridge->rowSession(), "rec-2");
}

TEST_F(BridgeTest, LateRowsOfThePreviousSessionReachTheMainViewOnly) {
    make();
    bridge->send(status("live", "rec-1"));
    bridge->send(status("starting")); // rec-1 becomes the previous session
    // Its id matches the previous session, so it is neither remembered nor copied to the captions.
    // Otherwise the end of the old record would appear in the new one.
    bridge->send(rowEvent("old", "rec-1", true));
    EXPECT_TRUE(bridge->recentRows().empty());
    EXPECT_EQ(bridge->rowSession(), std::nullopt) << "a late row does not make its session current";

    bridge->send(rowEvent("new", "rec-2"));
    EXPECT_EQ(bridge->rowSession(), "rec-2") << "the first row of a new session makes it current";
    bridge->send(rowEvent("old2", "rec-1"));
    bridge->send(rowEvent("free")); // no session key: always kept and copied
    EXPECT_EQ(ids(bridge->recentRows()), (std::vector<std::string>{"new", "free"}));
    // Two statuses and four rows: the main view gets the late rows as well.
    EXPECT_EQ(mainView->types().size(), 6u);
    int captionRows = 0;
    for (const auto& e : captions->events())
        if (e["type"] == "row") {
            ++captionRows;
            EXPECT_NE(e["row"]["id"], "old");
            EXPECT_NE(e["row"]["id"], "old2");
        }
    // Counts "new" and "free". Without it, the loop would also pass if no row had reached the
    // captions.
    EXPECT_EQ(captionRows, 2);
}

TEST_F(BridgeTest, RecentRowsKeepTwelveAndReplaceInPlace) {
    make();
    for (int i = 1; i <= 12; ++i) bridge->send(rowEvent("r" + std::to_string(i)));
    // r3 is third, so it stays at index 2 and the count stays at twelve.
    bridge->send(rowEvent("r3", std::nullopt, true)); // made final: replaced where it stands
    EXPECT_EQ(bridge->recentRows()[2]["final"], true);
    EXPECT_EQ(bridge->recentRows().size(), 12u);
    // Thirteen translations, one of them for r13, whose row has not come yet.
    for (int i = 1; i <= 13; ++i) bridge->recentTranslations()["r" + std::to_string(i)] = json::object();
    // The thirteenth row pushes out r1, the oldest, and the translation of r1 goes with it: 13
    // less 1 leaves 12.
    bridge->send(rowEvent("r13"));
    auto kept = ids(bridge->recentRows());
    EXPECT_EQ(kept.front(), "r2");
    EXPECT_EQ(kept.back(), "r13");
    EXPECT_EQ(kept.size(), 12u);
    EXPECT_EQ(bridge->recentTranslations().size(), 12u);
    EXPECT_FALSE(bridge->recentTranslations().contains("r1"));
    // A row without an id could not be found again to be replaced, so it is not remembered; nor is
    // a row that is not an object.
    bridge->send({{"type", "row"}, {"row", {{"text", "no id"}}}});
    bridge->send({{"type", "row"}, {"row", "not an object"}});
    EXPECT_EQ(bridge->recentRows().size(), 12u);
}

TEST_F(BridgeTest, HooksSeeLevelsFinalRowsAndModelStates) {
    make();
    std::vector<std::pair<double, double>> levels;
    int finals = 0;
    std::vector<std::string> modelStates;
    bridge->glyphHooks.onLevel = [&](double app, double mic) { levels.emplace_back(app, mic); };
    bridge->glyphHooks.onFinalRow = [&] { ++finals; };
    bridge->radarHooks.onModelState = [&](const std::string& state) { modelStates.push_back(state); };
    bridge->send({{"type", "level"}, {"app", 0.5}, {"mic", 0.25}});
    // A value that is not a number and a missing one both count as 0, hence the pair {0, 0} below.
    // The hook is called all the same.
    bridge->send({{"type", "level"}, {"app", "loud"}});
    bridge->send(status("live", "rec-1"));
    bridge->send(status("starting"));
    bridge->send(rowEvent("late", "rec-1", true)); // stale, still counted
    bridge->send(rowEvent("x", std::nullopt, true));
    // The string "true" is not the boolean true, so this row does not count as final and the total
    // stays at two.
    bridge->send({{"type", "row"}, {"row", {{"id", "y"}, {"final", "true"}}}});
    bridge->send({{"type", "model"}, {"state", "ready"}});
    // A missing state is reported as an empty string rather than left out.
    bridge->send({{"type", "model"}});
    EXPECT_EQ(levels, (std::vector<std::pair<double, double>>{{0.5, 0.25}, {0, 0}}));
    EXPECT_EQ(finals, 2);
    EXPECT_EQ(modelStates, (std::vector<std::string>{"ready", ""}));
}

TEST_F(BridgeTest, AnEventWithoutJsonFormIsDroppedAfterItsSideEffects) {
    make();
    json bad = rowEvent("n1");
    // JSON has no way to write NaN, so no script can be made from this event.
    bad["row"]["start"] = std::numeric_limits<double>::quiet_NaN();
    bridge->send(bad);
    EXPECT_TRUE(mainView->scripts.empty());
    EXPECT_TRUE(captions->scripts.empty());
    // The row is remembered before the script is made, so it stays in the list although no view
    // was sent it.
    EXPECT_EQ(ids(bridge->recentRows()), (std::vector<std::string>{"n1"}));
    EXPECT_EQ(Bridge::script({{"x", std::numeric_limits<double>::infinity()}}), std::nullopt);
    // Invalid UTF-8 in a string is replaced, not a reason to lose the event.
    auto text = Bridge::script({{"type", "row"}, {"text", "a\xff"}});
    ASSERT_TRUE(text);
    // These three bytes are U+FFFD, the replacement character, in UTF-8; it stands in for the byte
    // ff.
    EXPECT_NE(text->find("a\xef\xbf\xbd"), std::string::npos);
}

TEST_F(BridgeTest, SessionEventsHopToTheMainLoopAndStopWithTheBridge) {
    make();
    ASSERT_TRUE(session->emit);
    // The thread works on its own copy of the callback. Joining it means that the three events
    // have been emitted before the check, so an empty view shows that they are waiting and not
    // merely late.
    std::thread([emit = session->emit] {
        for (int i = 0; i < 3; ++i) emit(rowEvent("s" + std::to_string(i)));
    }).join();
    EXPECT_TRUE(mainView->scripts.empty()) << "nothing reaches a view off the main loop";
    main->drain();
    // The rows keep the order in which they were emitted.
    EXPECT_EQ(ids(bridge->recentRows()), (std::vector<std::string>{"s0", "s1", "s2"}));
    EXPECT_EQ(captions->types().size(), 3u);

    // The callback outlives the bridge here, as it can when a session is still running. Calling it
    // afterwards must do no harm, and pumping the main loop must not reach a view: the count stays
    // at three.
    auto emit = session->emit;
    bridge.reset();
    emit(rowEvent("after"));
    EXPECT_NO_THROW(main->drain());
    EXPECT_EQ(mainView->scripts.size(), 3u);
}

TEST_F(BridgeTest, AttachingReplacesAndDetachingSilencesViews) {
    make();
    auto second = std::make_shared<testsupport::FakeWebView>();
    bridge->attach(captions, Bridge::ViewRole::captions);
    EXPECT_EQ(captions->handlerRemovals, 0) << "the same view again is no replacement";
    bridge->attach(second, Bridge::ViewRole::captions);
    EXPECT_EQ(captions->handlerRemovals, 1) << "the replaced view can no longer send commands";
    EXPECT_EQ(bridge->view(Bridge::ViewRole::captions), second);
    // A view the bridge no longer knows is given the main role, the answer for an unknown sender.
    EXPECT_EQ(bridge->role(captions.get()), Bridge::ViewRole::main);

    // Detaching a callout whose window is already gone only drops the entry.
    callout.reset();
    bridge->detach(Bridge::ViewRole::callout);
    EXPECT_EQ(bridge->view(Bridge::ViewRole::callout), nullptr);

    // This view still exists, so detaching also removes its message handler, unlike the callout
    // above.
    bridge->detach(Bridge::ViewRole::main);
    EXPECT_EQ(mainView->handlerRemovals, 1);
    bridge->send({{"type", "palette"}, {"id", "p"}});
    EXPECT_TRUE(mainView->scripts.empty());
    // Of the three roles only the captions one is still attached, so its new view alone gets the
    // palette.
    EXPECT_EQ(second->types(), (std::vector<std::string>{"palette"}));
}

} // namespace
} // namespace bridgetest
