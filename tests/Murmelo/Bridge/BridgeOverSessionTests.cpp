// The bridge over the real live Session (its neighbours faked): the session's events reach the page
// through the main loop and its status is the snapshot's "session".
#include "BridgeFixture.h"

#include "Murmelo/Bridge/BridgeSystem.h"
#include "Murmelo/Live/Session.h"
#include "support/FakeSessionServices.h"

namespace bridgetest {
namespace {

// Puts the bridge over a real session whose neighbours are fakes. An event passes through two
// queues, first the session's own and then the bridge's main loop, and a test sees it once
// settle() has emptied both.
class BridgeOverSession : public BridgeTest {
protected:
    std::shared_ptr<testsupport::FakeTranscripts> library = std::make_shared<testsupport::FakeTranscripts>();
    std::shared_ptr<testsupport::FakeModel> localModel = std::make_shared<testsupport::FakeModel>();
    std::shared_ptr<testsupport::FakeCapture> capture = std::make_shared<testsupport::FakeCapture>();
    std::shared_ptr<murmelo::Session> real = murmelo::Session::make(
        {library, std::make_shared<testsupport::FakeRefusals>(), nullptr, localModel, capture,
         std::make_shared<testsupport::ManualTimers>(), [] { return std::vector<std::string>{"en-US"}; }});

    void makeOverRealSession() {
        // Starts from the usual services and swaps just the session, so the fixture's fake session
        // plays no part in these tests.
        auto s = services();
        s.session = std::make_shared<murmelo::SessionPort>(real);
        bridge = Bridge::make(s);
        bridge->attach(mainView, Bridge::ViewRole::main);
        bridge->attach(captions, Bridge::ViewRole::captions);
        bridge->attach(callout, Bridge::ViewRole::callout);
    }
    void settle() {
        // The order matters: the empty block returns after the work the session had queued before
        // it, and that work is what posts events to the main loop. Drained first, the main loop
        // would miss them.
        real->queue()->sync([] {});
        main->drain();
    }
};

TEST_F(BridgeOverSession, StatusAndRowsOfALiveSessionReachThePage) {
    defaults.set("settings", {{"recognition", "local"}});
    makeOverRealSession();
    std::vector<bool> live;
    bridge->onLiveChanged = [&](bool value) { live.push_back(value); };
    // A reply without a value becomes a null JSON here, so the comparison fails instead of
    // throwing.
    EXPECT_EQ(ask(R"({"cmd":"getState"})").value.value_or(json())["session"]["state"], "idle");

    real->start({"org.example.Player", false, {"en"}});
    settle();
    EXPECT_EQ(live.back(), true);
    auto snapshot = bridge->state();
    EXPECT_EQ(snapshot["session"]["state"], "live");
    ASSERT_TRUE(snapshot["session"]["id"].is_string());
    // The record named in the snapshot is also the one whose rows the bridge takes as current, so
    // the row below is kept.
    EXPECT_EQ(bridge->rowSession(), snapshot["session"]["id"].get<std::string>());

    auto engine = localModel->engines.back();
    // The fake engine's row is handed in on the session's queue, and sync makes sure this has
    // happened before settle() runs.
    real->queue()->sync([&] {
        engine->delegate()->engine(murmelo::Row{"r1", murmelo::Source::app, 0, 1, "hello there", true, std::nullopt});
    });
    settle();
    ASSERT_EQ(bridge->recentRows().size(), 1u);
    EXPECT_EQ(bridge->recentRows()[0]["text"], "hello there");
    // The same row goes to the captions view but not to the callout, whose filter leaves rows out.
    auto captionTypes = captions->types();
    EXPECT_NE(std::find(captionTypes.begin(), captionTypes.end(), "row"), captionTypes.end());
    for (const auto& type : callout->types()) EXPECT_NE(type, "row");

    real->stop();
    settle();
    EXPECT_EQ(live.back(), false);
}

} // namespace
} // namespace bridgetest
