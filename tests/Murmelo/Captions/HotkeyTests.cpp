/*
 * Checks how a Hotkey takes and releases its key through a KeyGrabber, what it logs for each
 * outcome and when a press reaches its action. A fake grabber records the ids it is given and
 * answers with the outcome a test has set; a press is simulated by calling its onPress. The action
 * runs from the main queue, so what happens between the press and the drain decides whether it
 * runs at all. The last test puts the real X11 grabber in place where there is no display.
 */
#include "Murmelo/Captions/Hotkey.h"
#include "Murmelo/Captions/X11KeyGrabber.h"
#include "Platform/Dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace murmelo::captions;
using platform::dispatch::MainQueue;

namespace {

struct FakeGrabber final : KeyGrabber {
    Outcome grab(std::uint32_t id, const KeyCombo& combo) override {
        grabs.push_back(id);
        lastCombo = combo;
        // The same answer for each grab until a test changes it; the default means success.
        return next;
    }
    std::optional<std::string> ungrab(std::uint32_t id) override {
        ungrabs.push_back(id);
        return ungrabFailure;
    }
    Outcome next;
    std::optional<std::string> ungrabFailure;
    std::vector<std::uint32_t> grabs, ungrabs;
    KeyCombo lastCombo;
};

struct HotkeyFixture : ::testing::Test {
    // Starts with an empty queue, as it is shared by the tests of the process.
    HotkeyFixture() { MainQueue::drain(); }
    std::unique_ptr<Hotkey> make() {
        return std::make_unique<Hotkey>(grabber, KeyCombo{"c", true, true}, "Alt+Shift+C", [this] { ++presses; },
                                        [this](std::string_view l) { logs.emplace_back(l); });
    }
    std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
    std::vector<std::string> logs;
    int presses = 0;
};

TEST_F(HotkeyFixture, NumbersRiseAndMakingAKeyRegistersNothing) {
    auto a = make();
    auto b = make();
    // Compared with each other rather than with fixed numbers, since earlier tests may have used
    // some up.
    EXPECT_EQ(b->id(), a->id() + 1);
    EXPECT_TRUE(grabber->grabs.empty());
    EXPECT_FALSE(a->registered());
}

TEST_F(HotkeyFixture, RegisterAndUnregisterAreIdempotentAndLogged) {
    auto key = make();
    EXPECT_TRUE(key->registerKey());
    // The second call reports success without asking the grabber again.
    EXPECT_TRUE(key->registerKey());
    EXPECT_EQ(grabber->grabs.size(), 1u);
    EXPECT_EQ(grabber->lastCombo.key, "c");
    EXPECT_TRUE(grabber->lastCombo.alt && grabber->lastCombo.shift && !grabber->lastCombo.control);
    key->unregisterKey();
    key->unregisterKey();
    EXPECT_EQ(grabber->ungrabs.size(), 1u);
    EXPECT_EQ(logs, (std::vector<std::string>{"hotkey: Alt+Shift+C registered", "hotkey: Alt+Shift+C released"}));
}

TEST_F(HotkeyFixture, FailuresAreLoggedWithTheirReasonAndLeaveTheKeyFree) {
    struct Case {
        KeyGrabber::Outcome outcome;
        std::string line;
    };
    using Kind = KeyGrabber::Outcome::Kind;
    // The detail of a failed grab is worded as an error, that of an unavailable one is logged as
    // it stands, and a taken key needs none.
    std::vector<Case> cases = {
        {{Kind::taken, {}}, "hotkey: Alt+Shift+C not registered (another app holds it)"},
        {{Kind::failed, "2"}, "hotkey: Alt+Shift+C not registered (error 2)"},
        {{Kind::unavailable, "no X11 display"}, "hotkey: Alt+Shift+C not registered (no X11 display)"},
    };
    auto key = make();
    for (auto& c : cases) {
        logs.clear();
        grabber->next = c.outcome;
        EXPECT_FALSE(key->registerKey());
        EXPECT_FALSE(key->registered());
        EXPECT_EQ(logs, std::vector<std::string>{c.line});
    }
    // Nothing was registered, so the release must not reach the grabber.
    key->unregisterKey();
    EXPECT_TRUE(grabber->ungrabs.empty());
}

TEST_F(HotkeyFixture, AFailedReleaseIsLoggedAndTheKeyIsFreeAllTheSame) {
    auto key = make();
    key->registerKey();
    logs.clear();
    // The failure is only reported: the key ends up unregistered either way, and both lines
    // appear, the failure first.
    grabber->ungrabFailure = "3";
    key->unregisterKey();
    EXPECT_FALSE(key->registered());
    EXPECT_EQ(logs, (std::vector<std::string>{"hotkey: Alt+Shift+C unregister failed (3)", "hotkey: Alt+Shift+C released"}));
}

TEST_F(HotkeyFixture, APressRunsTheActionFromTheMainQueueOnlyWhileRegistered) {
    auto key = make();
    key->registerKey();
    ASSERT_TRUE(grabber->onPress);
    grabber->onPress(key->id());
    EXPECT_EQ(presses, 0); // never inside the grabber's callback
    MainQueue::drain();
    EXPECT_EQ(presses, 1);

    grabber->onPress(key->id());
    key->unregisterKey(); // released before the queued press runs
    // The press was valid when queued, so registration has to be checked again when the work runs.
    MainQueue::drain();
    EXPECT_EQ(presses, 1);

    key->registerKey();
    grabber->onPress(key->id());
    // The queued work outlives the Hotkey here and must not touch the destroyed object.
    key.reset(); // and a key that is gone
    MainQueue::drain();
    EXPECT_EQ(presses, 1);
}

} // namespace

namespace {

// Where GDK has no X11 display (here none at all, as on a Wayland session it has no X11 one), the key
// is simply not registered, with the reason in the log.
TEST(X11KeyGrabberWithoutX11, RegistrationDegradesToALogLine) {
    // Declared before the key, whose log callback refers to it, so it still exists while the key
    // is destroyed.
    std::vector<std::string> logs;
    Hotkey key(std::make_shared<X11KeyGrabber>(), {"c", true, true}, "Alt+Shift+C", [] {},
               [&](std::string_view l) { logs.emplace_back(l); });
    EXPECT_FALSE(key.registerKey());
    EXPECT_EQ(logs, std::vector<std::string>{"hotkey: Alt+Shift+C not registered (no display)"});
    key.unregisterKey();
    EXPECT_EQ(logs.size(), 1u);
}

} // namespace
