/*
 * Tests the start, stop, settings and app list commands of LiveCommands against a fake session. A
 * start is held open until the test calls finishStart, with or without an exception, and draining
 * the main loop then delivers its outcome. That makes it possible to check what is sent before the
 * start returns and what after. A SessionError becomes an event on the page and a reply without an
 * error, while another exception becomes the error of the reply.
 */
#include "BridgeFixture.h"

#include "Murmelo/Bridge/LiveCommands.h"
#include "MurmeloCore/Shared/SessionError.h"

namespace bridgetest {
namespace {

using murmelo::LiveCommands;
using Origin = LiveCommands::StartOrigin;

// A main view that writes each event's type into one log shared with hooks and replies, so that
// their order can be seen.
struct OrderView final : murmelo::WebViewPort {
    // Keeps a reference, so the vector must outlive the view.
    explicit OrderView(std::vector<std::string>& order) : order(order) {}
    void evaluateScript(const std::string& script) override {
        // The script is a fixed prefix, the JSON text and one closing character; both ends must go
        // before the text can be parsed.
        auto text = script.substr(testsupport::FakeWebView::prefix.size());
        text.pop_back();
        order.push_back("event " + json::parse(text).value("type", ""));
    }
    void removeMessageHandler() override {}
    std::vector<std::string>& order;
};

class LiveTest : public BridgeTest {
protected:
    std::shared_ptr<testsupport::FakeAppList> apps = std::make_shared<testsupport::FakeAppList>();
    std::shared_ptr<LiveCommands> live;

    // Settings that a test wants in force from the beginning must be in the defaults before this
    // call. Install needs the bridge, so make comes first.
    void makeLive() {
        make();
        live = LiveCommands::install(bridge, {session, apps});
    }
    // Wraps the error the way finishStart takes it, as the exception that ends a pending start.
    static std::exception_ptr sessionError(murmelo::ErrorCode code, std::optional<std::string> detail) {
        return std::make_exception_ptr(murmelo::SessionError(code, std::move(detail)));
    }
};

TEST_F(LiveTest, StartAnnouncesItselfThenStartsAndRepliesWhenTheStartReturns) {
    defaults.set("settings", {{"languages", {"de", "en"}}});
    makeLive();
    // The returned list fills when replies arrive, so it can be checked before and after the start
    // ends.
    auto answers = post(R"({"cmd":"start","args":{}})");
    main->drain();
    EXPECT_EQ(mainView->events().back(), (json{{"type", "sessionStart"}, {"appId", ""}, {"origin", "popover"}}));
    EXPECT_TRUE(callout->events().empty()); // in no satellite's filter
    ASSERT_EQ(session->starts.size(), 1u);
    EXPECT_EQ(session->starts[0].appId, "");
    EXPECT_FALSE(session->starts[0].mic);
    EXPECT_EQ(session->starts[0].languages, (std::vector<std::string>{"de", "en"}));
    EXPECT_TRUE(answers->empty()); // still starting

    session->finishStart();
    main->drain();
    ASSERT_EQ(answers->size(), 1u);
    // Neither a value nor an error is the form of a plain success.
    EXPECT_FALSE(answers->front().value);
    EXPECT_FALSE(answers->front().error);

    // Accepted because the fake's status still says idle: finishing a start does not change it,
    // only a test does.
    post(R"({"cmd":"start","args":{"appId":"us.zoom.xos","mic":true}})");
    ASSERT_EQ(session->starts.size(), 2u);
    EXPECT_EQ(session->starts[1].appId, "us.zoom.xos");
    EXPECT_TRUE(session->starts[1].mic);
}

TEST_F(LiveTest, AStartWhileASessionIsNotIdleIsIgnored) {
    makeLive();
    for (std::string state : {"starting", "live", "stopping"}) {
        // The command goes by the status the session reports at that moment, so setting it here is
        // enough to have the start refused.
        session->status["state"] = state;
        mainView->scripts.clear();
        // The reply is a plain success, so the page cannot tell an ignored start from one that
        // worked by the reply alone.
        auto answer = ask(R"({"cmd":"start","args":{"appId":"x"}})");
        EXPECT_FALSE(answer.value);
        EXPECT_FALSE(answer.error);
        EXPECT_TRUE(mainView->scripts.empty()) << state;
        EXPECT_TRUE(session->starts.empty()) << state;
    }
}

TEST_F(LiveTest, ASessionErrorBecomesAnErrorEventBeforeTheReplyAndTheFatalHookOnlyOffThePage) {
    struct Case {
        Origin origin;
        bool fatalHook;
    };
    // The popover is the page's own start, where the error event is enough; the other three
    // origins also need the hook.
    for (auto c : {Case{Origin::radar, true}, Case{Origin::url, true}, Case{Origin::intent, true},
                   Case{Origin::popover, false}}) {
        std::vector<std::string> order;
        auto view = std::make_shared<OrderView>(order);
        makeLive();
        // Takes the main role from the fixture's view, so that events land in the same log as the
        // hook and the reply.
        bridge->attach(view, Bridge::ViewRole::main);
        bridge->onFatalStart = [&] { order.push_back("fatal"); };
        live->startSession("us.zoom.xos", false, c.origin, [&](std::optional<std::string> error) {
            order.push_back(error ? "reply " + *error : "reply null");
        });
        session->finishStart(sessionError(murmelo::ErrorCode::captureFailed, "no sound server"));
        main->drain();
        std::vector<std::string> expected{"event sessionStart", "event error"};
        if (c.fatalHook) expected.push_back("fatal");
        // The reply carries no error, as the event has already reported it; an error here would
        // report the same failure twice.
        expected.push_back("reply null");
        EXPECT_EQ(order, expected) << LiveCommands::name(c.origin);
    }
    // The event's form, from the page's own start; no "detail" without one.
    makeLive();
    auto answers = post(R"({"cmd":"start","args":{}})");
    session->finishStart(sessionError(murmelo::ErrorCode::captureFailed, "no sound server"));
    main->drain();
    EXPECT_EQ(mainView->events().back(),
              (json{{"type", "error"}, {"code", "capture-failed"}, {"fatal", true}, {"detail", "no sound server"}}));
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_FALSE(answers->front().error);
    // The callback may be left out, as here; the failure is then seen through the event alone.
    live->startSession("x", false, Origin::radar);
    session->finishStart(sessionError(murmelo::ErrorCode::micDenied, std::nullopt));
    main->drain();
    EXPECT_FALSE(mainView->events().back().contains("detail"));
}

TEST_F(LiveTest, AnyOtherFailureIsTheReplysErrorAndSendsNothing) {
    makeLive();
    bool fatal = false;
    bridge->onFatalStart = [&] { fatal = true; };
    auto answers = post(R"({"cmd":"start","args":{}})");
    main->drain();
    // Counted after the drain, so that the sessionStart event is included and only an event sent
    // for the failure would change the number.
    auto events = mainView->events().size();
    // Not a SessionError, so there is no code to build an event from; the text of what() goes into
    // the reply.
    session->finishStart(std::make_exception_ptr(std::runtime_error("queue gone")));
    main->drain();
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front().error, "queue gone");
    EXPECT_EQ(mainView->events().size(), events);
    EXPECT_FALSE(fatal);
}

TEST_F(LiveTest, AStartThatEndsAfterTheBridgeWentStillAnswers) {
    makeLive();
    // Starts as a text so that a callback with no error can be told from a callback that never
    // ran.
    std::optional<std::string> error = "not called";
    live->startSession("x", false, Origin::url, [&](std::optional<std::string> e) { error = e; });
    // Both owners go while the start is still pending; its completion must not rely on either and
    // must still call back.
    bridge.reset();
    live.reset();
    session->finishStart(sessionError(murmelo::ErrorCode::captureFailed, std::nullopt));
    main->drain();
    EXPECT_FALSE(error);
}

TEST_F(LiveTest, StopAsksTheSession) {
    makeLive();
    auto answer = ask(R"({"cmd":"stop","args":{}})");
    EXPECT_EQ(session->stops, 1);
    EXPECT_FALSE(answer.value);
    EXPECT_FALSE(answer.error);
}

TEST_F(LiveTest, SetSettingsSavesAndTellsTheSessionWithoutAnEventUpdateSettingsTellsEveryView) {
    makeLive();
    std::vector<std::string> changed;
    bridge->onSettingsChanged = [&](const murmelo::Settings& s) { changed.push_back(s.recognition); };
    // Attaching may already have sent scripts; cleared so that the checks below see only what the
    // settings calls send.
    for (auto view : {mainView, callout, captions}) view->scripts.clear();

    // The unknown key does not make the call fail, and the known key beside it is still applied.
    auto answer = ask(R"({"cmd":"setSettings","args":{"recognition":"local","bogus":1}})");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(bridge->settings().recognition, "local");
    EXPECT_EQ(session->recognitions.back(), "local");
    EXPECT_EQ(defaults.object("settings").value()["recognition"], "local");
    EXPECT_EQ(changed, (std::vector<std::string>{"local"}));
    for (auto view : {mainView, callout, captions}) EXPECT_TRUE(view->scripts.empty());

    live->updateSettings({{"recognition", "cloud"}});
    EXPECT_EQ(session->recognitions.back(), "cloud");
    EXPECT_EQ(defaults.object("settings").value()["recognition"], "cloud");
    EXPECT_EQ(changed, (std::vector<std::string>{"local", "cloud"}));
    // Each view gets one event with the whole settings, not just the changed key.
    for (auto view : {mainView, callout, captions}) {
        ASSERT_EQ(view->types(), (std::vector<std::string>{"settings"}));
        EXPECT_EQ(view->events()[0]["settings"], bridge->settings().json());
    }
}

TEST_F(LiveTest, ListAppsListsTheCaptureLayersApplicationsWithTheirIcons) {
    // Three cases: an icon that can be loaded, an icon path that yields nothing, and a group with
    // neither name nor icon.
    apps->groups = {
        {"us.zoom.xos", "zoom-client", true, {}, "zoom"},
        {"org.example.Player", "Player", false, {}, "/nowhere/player.png"},
        {"system", "", false, {}, std::nullopt},
    };
    apps->icons = {{"zoom", "data:image/png;base64,AAAA"}};
    makeLive();
    auto answer = ask(R"({"cmd":"listApps","args":{}})");
    ASSERT_TRUE(answer.value);
    // An empty name falls back to the id, as for "system". Without a loaded icon the "icon" key is
    // left out instead of being null.
    EXPECT_EQ(*answer.value, (json{
                                 {{"id", "us.zoom.xos"}, {"name", "Zoom"}, {"playing", true}, {"icon", "data:image/png;base64,AAAA"}},
                                 {{"id", "org.example.Player"}, {"name", "Player"}, {"playing", false}},
                                 {{"id", "system"}, {"name", "system"}, {"playing", false}},
                             }));
    EXPECT_EQ(apps->iconSizes, (std::vector<int>{32, 32})); // asked only where there is an icon
}

} // namespace
} // namespace bridgetest
