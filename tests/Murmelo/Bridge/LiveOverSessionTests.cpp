// The live commands over the real Session through LiveSessionControl (the session's neighbours faked):
// a start waits on a thread of its own and its outcome comes back through the main loop.
#include "BridgeFixture.h"

#include "Murmelo/Bridge/DesktopAdapters.h"
#include "Murmelo/Bridge/LiveCommands.h"
#include "Murmelo/Live/Session.h"
#include "support/FakeSessionServices.h"

#include <thread>

namespace bridgetest {
namespace {

using namespace std::chrono_literals;

// Here the start really runs on other threads, so a single drain is not enough and the tests wait
// with pumpUntil.
class LiveOverSession : public BridgeTest {
protected:
    std::shared_ptr<testsupport::FakeModel> localModel = std::make_shared<testsupport::FakeModel>();
    std::shared_ptr<testsupport::FakeCapture> capture = std::make_shared<testsupport::FakeCapture>();
    std::shared_ptr<murmelo::Session> real = murmelo::Session::make(
        {std::make_shared<testsupport::FakeTranscripts>(), std::make_shared<testsupport::FakeRefusals>(), nullptr,
         localModel, capture, std::make_shared<testsupport::ManualTimers>(),
         [] { return std::vector<std::string>{"en-US"}; }});
    std::shared_ptr<murmelo::LiveSessionControl> control = std::make_shared<murmelo::LiveSessionControl>(real);
    std::shared_ptr<murmelo::LiveCommands> live;

    // Replaces the fixture's make, because the bridge and the live commands must share the same
    // control over the real session. The recognition setting is stored first, so the bridge is
    // made with it.
    void makeLive() {
        defaults.set("settings", {{"recognition", "local"}});
        auto s = services();
        s.session = control;
        bridge = Bridge::make(s);
        bridge->attach(mainView, Bridge::ViewRole::main);
        live = murmelo::LiveCommands::install(bridge, {control, nullptr});
    }
    // Pumps the main loop until `done` holds; false after the time-out.
    bool pumpUntil(const std::function<bool()>& done) {
        // The limit of 20 seconds only matters for a failing test; a passing one returns as soon
        // as the condition holds.
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            // An empty synchronous job waits for what the session's queue already holds, so that
            // its results can be picked up by the drain that follows.
            real->queue()->sync([] {});
            main->drain();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

TEST_F(LiveOverSession, AFailedRadarStartSendsTheErrorThenCallsTheFatalHookThenAnswers) {
    makeLive();
    std::vector<std::string> transitions;
    control->setOnStateChange([&](const std::string& from, const std::string& to) {
        transitions.push_back(from + ">" + to); // on the session's queue; read after it settled
    });
    // Queued before the start, so the attempt to tap the application fails with this text.
    capture->tapFailures.push_back("the application went away");
    std::vector<std::string> order;
    // Records the type of the newest event at the moment of the call, so "fatal error" proves that
    // the event was sent before the hook ran.
    bridge->onFatalStart = [&] { order.push_back("fatal " + mainView->types().back()); };
    live->startSession("org.example.Player", false, murmelo::LiveCommands::StartOrigin::radar,
                       [&](std::optional<std::string> error) { order.push_back(error.value_or("null")); });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"fatal error", "null"}));
    auto error = mainView->events().back();
    EXPECT_EQ(error["type"], "error");
    EXPECT_EQ(error["fatal"], true);
    EXPECT_EQ(mainView->types().front(), "sessionStart");
    // The transitions are written on the session's queue; this wait makes it fit to read them
    // here.
    real->queue()->sync([] {});
    ASSERT_FALSE(transitions.empty());
    EXPECT_EQ(transitions.front(), "idle>starting");
    // Only the target is compared: the text from ">" on is ">idle", whichever state the session
    // came from.
    EXPECT_EQ(transitions.back().substr(transitions.back().find('>')), ">idle");
}

TEST_F(LiveOverSession, ThePagesStartGoesLiveAndStopEndsIt) {
    makeLive();
    auto answers = post(R"({"cmd":"start","args":{"appId":"org.example.Player"}})");
    ASSERT_TRUE(pumpUntil([&] { return answers->size() == 1; }));
    EXPECT_FALSE(answers->front().error);
    EXPECT_EQ(real->currentStatus()["state"], "live");
    auto stop = post(R"({"cmd":"stop"})");
    // Waits for the state and not for the reply, since the session winds down on its own queue.
    ASSERT_TRUE(pumpUntil([&] { return real->currentStatus()["state"] == "idle"; }));
    EXPECT_EQ(stop->size(), 1u);
}

} // namespace
} // namespace bridgetest
