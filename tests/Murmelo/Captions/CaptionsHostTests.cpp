/*
 * Drives a CaptionsHost on a fake desktop and key grabber and follows session states, key presses
 * and menu choices to their effects on the settings, the hotkey and the bar. The host hands back
 * two chained callbacks, one for settings and one for session state, and the tests call them as
 * the surrounding program would. A toggle by the host goes out through the updateSettings hook and
 * comes back through the settings callback. Session changes and key presses pass through the main
 * queue, so a test drains it before looking at the result.
 */
#include "Murmelo/Captions/CaptionsHost.h"
#include "Platform/Dispatch/MainQueue.h"
#include "FakeCaptionsDesktop.h"

#include <gtest/gtest.h>

using namespace murmelo;
using namespace murmelo::captions;
using namespace murmelo::captions::test;
using nlohmann::json;
using platform::dispatch::MainQueue;

namespace {

struct Grabber final : KeyGrabber {
    // The default Outcome counts as a successful grab.
    Outcome grab(std::uint32_t, const KeyCombo&) override { return next; }
    std::optional<std::string> ungrab(std::uint32_t) override { return std::nullopt; }
    Outcome next;
};

// A bridge reduced to what the host touches: the settings, the feature set, the captions view.
struct HostFixture : ::testing::Test {
    // The queue is shared by the whole process; work left by an earlier test would otherwise run
    // inside this one.
    HostFixture() {
        MainQueue::drain();
        // The name and the 1440x900 size reappear in the stored screen key "Built-in 1440x900" of
        // the reset test.
        desktop->screenList = {{"Built-in", {0, 0, 1440, 900}, {0, 0, 1440, 875}}};
        auto bar = std::make_unique<CaptionsBar>(desktop, defaults, CaptionsBar::Hooks{{}, {}, {}, [](std::string_view) {}});
        CaptionsHost::Hooks hooks;
        hooks.addFeature = [this] { feature = true; };
        hooks.featureOn = [this] { return feature; };
        hooks.settings = [this] { return settings; };
        // Applies the change, then announces it. onSettingsChanged is empty until chainSettings
        // has run below, so a settings update during install would throw.
        hooks.updateSettings = [this](const json& changes) {
            settings.apply(changes);
            onSettingsChanged(settings);
        };
        hooks.sendToCaptions = [this](const json& e) { toCaptions.push_back(e); };
        hooks.noteFeature = [this](std::string_view f) { stats.emplace_back(f); };
        settings.captions = true;
        host = CaptionsHost::install(hooks, std::move(bar), grabber, defaults,
                                     [this](std::string_view l) { logs.emplace_back(l); });
        // The lambdas passed in stand for handlers that were there before; the host must go on
        // calling them, which the counters show.
        onSettingsChanged = host->chainSettings([this](const Settings&) { ++previousSettingsCalls; });
        onStateChange = host->chainSessionState([this](std::string_view, std::string_view) { ++previousStateCalls; });
    }

    // The old state is filler, as the expected results depend on the new one alone. The drain runs
    // what the callback queued.
    void session(std::string_view state) {
        onStateChange("whatever", state);
        MainQueue::drain();
    }
    // Usable only once the bar has made a window; until then the desktop holds a null pointer.
    FakeWindow& window() { return desktop->window(); }

    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    MemoryDefaults defaults;
    std::shared_ptr<Grabber> grabber = std::make_shared<Grabber>();
    Settings settings;
    bool feature = false;
    std::vector<json> toCaptions;
    std::vector<std::string> stats, logs;
    int previousSettingsCalls = 0, previousStateCalls = 0;
    // Declared after the desktop, the defaults and the settings, so it is destroyed before them:
    // its bar writes to the defaults and its hooks use this fixture.
    std::shared_ptr<CaptionsHost> host;
    std::function<void(const Settings&)> onSettingsChanged;
    std::function<void(std::string_view, std::string_view)> onStateChange;
};

TEST_F(HostFixture, InstallAddsTheFeatureAndHoldsTheKeyOnlyWhileASessionIsActive) {
    EXPECT_TRUE(feature);
    EXPECT_TRUE(host->enabled());
    EXPECT_EQ(host->hotkeyText(), std::nullopt);
    EXPECT_EQ(host->layout(), (json{{"fontSize", 28}, {"hint", false}, {"moving", false}}));

    session("starting");
    EXPECT_EQ(previousStateCalls, 1);
    EXPECT_EQ(host->hotkeyText(), "Alt+Shift+C");
    EXPECT_TRUE(host->bar()->shown());
    EXPECT_EQ(stats, std::vector<std::string>{"mac_captions_on"});
    session("live");
    session("live"); // a repeated state changes nothing
    // Three reports of an active state, but a single registration.
    EXPECT_EQ(logs, std::vector<std::string>{"hotkey: Alt+Shift+C registered"});

    session("stopping"); // key released, the bar lingers, then goes without a fade
    EXPECT_EQ(host->hotkeyText(), std::nullopt);
    EXPECT_TRUE(host->bar()->holding());
    auto fades = window().fades;
    // The small surplus puts the clock clearly past the end of the hold, so the delayed hide is
    // due.
    desktop->advance(CaptionsBar::holdDelay + 0.01);
    EXPECT_FALSE(host->bar()->shown());
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(window().fades, fades);
}

TEST_F(HostFixture, TheKeyTogglesAtOnceAndTheMenuFades) {
    session("live");
    auto& w = window();
    auto fades = w.fades;
    // The press only queues the toggle; nothing changes before the drain.
    grabber->onPress(host->hotkey()->id());
    MainQueue::drain();
    EXPECT_FALSE(settings.captions);
    EXPECT_EQ(previousSettingsCalls, 1);
    // The captions view is sent the complete settings, not just the changed field.
    EXPECT_EQ(toCaptions.back(), (json{{"type", "settings"}, {"settings", settings.json()}}));
    EXPECT_FALSE(w.visible); // no fade
    grabber->onPress(host->hotkey()->id());
    MainQueue::drain();
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.fades, fades);

    auto items = host->menuItems();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].keyEquivalent, "Alt+Shift+C");
    EXPECT_TRUE(items[0].checked);
    items[0].action(); // the menu: faded out
    EXPECT_FALSE(settings.captions);
    // The bar counts as not shown from the start of the fade; the window is checked only after
    // finishFade has run the completion.
    EXPECT_FALSE(host->bar()->shown());
    EXPECT_EQ(w.fades, fades + 1);
    w.finishFade();
    EXPECT_FALSE(w.visible);
}

TEST_F(HostFixture, OtherSettingsReachTheCaptionsViewAndLeaveTheBarAlone) {
    session("live");
    auto generation = host->bar()->generation();
    host->toggleCaptions(false);
    host->toggleCaptions(false);
    // Read again after the toggles, since only the theme change that follows must leave the
    // generation alone.
    generation = host->bar()->generation();
    settings.theme = "dark";
    onSettingsChanged(settings);
    EXPECT_EQ(toCaptions.back()["settings"]["theme"], "dark");
    EXPECT_EQ(host->bar()->generation(), generation);
}

TEST_F(HostFixture, CaptionsTurnedOnOutsideASessionWaitForTheNextOne) {
    settings.captions = false;
    // Going off and on again gives the host a real change to react to, yet without a session it
    // must not even create a window.
    onSettingsChanged(settings);
    settings.captions = true;
    onSettingsChanged(settings);
    EXPECT_FALSE(host->bar()->hasWindow());
    session("starting");
    EXPECT_TRUE(host->bar()->shown());
}

TEST_F(HostFixture, WithoutTheFeatureNothingTogglesAndTheMenuIsEmpty) {
    // The hook reads this flag at each call, so the feature can be withdrawn after install.
    feature = false;
    host->toggleCaptions(true);
    EXPECT_TRUE(settings.captions);
    EXPECT_TRUE(host->menuItems().empty());
}

TEST_F(HostFixture, ResetIsOfferedOnlyAfterAMoveAndTheTitlesFollowTheLanguage) {
    // With no session there is no key to display, and with no stored place there is nothing to
    // reset, which leaves one item.
    auto items = host->menuItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].keyEquivalent, std::nullopt);
    EXPECT_TRUE(items[0].title == "Subtitles Over Apps" || items[0].title == "Субтитры поверх приложений");
    // The menu is built anew at each call, so a stored place makes the second item appear, and
    // choosing it removes the centre and thereby the item.
    defaults.set("captionsCenter", json::array({0.5, 0.5}));
    defaults.set("captionsScreen", "Built-in 1440x900");
    items = host->menuItems();
    ASSERT_EQ(items.size(), 2u);
    items[1].action();
    EXPECT_FALSE(defaults.object("captionsCenter"));
    EXPECT_EQ(host->menuItems().size(), 1u);
}

TEST_F(HostFixture, QuitReleasesTheKeyAndTheBar) {
    session("live");
    host->quit();
    EXPECT_EQ(host->hotkeyText(), std::nullopt);
    EXPECT_FALSE(host->bar()->shown());
    EXPECT_FALSE(host->bar()->hasWindow());
}

TEST_F(HostFixture, AStateReportedAfterTheHostIsGoneIsDropped) {
    // The chained callback can outlive the host, so it must cope with the host being gone both
    // when it is called and when queued work runs.
    auto chain = onStateChange;
    host.reset();
    chain("idle", "live");
    EXPECT_NO_THROW(MainQueue::drain());
}

} // namespace
