/*
 * Checks what the bridge does at set-up and what it then tells the page about its state. Each test
 * puts values into the fake stores and services, builds a bridge, and looks at the snapshot or at
 * the events its views received. Reports from the model and answers from the backend may come on
 * other threads; they change the bridge and reach the views only when the main loop is drained.
 * Two limits keep the traffic down: download progress passes when its whole percent changes, and
 * the palette is fetched again only after more than 900 seconds on the fake clock.
 */
#include "BridgeFixture.h"

#include <cmath>
#include <limits>

namespace bridgetest {
namespace {

using murmelo::ModelStateRelay;
using murmelo::WhisperModelState;

// The stored settings must be loaded before the session is told its recognition, or it would hear
// the default and not "local". Set-up also connects the session's and the model's callbacks,
// through which later events arrive.
TEST_F(BridgeTest, SetUpLoadsSettingsAndTellsTheSessionTheRecognition) {
    defaults.set("settings", {{"recognition", "local"}, {"theme", "dark"}});
    make();
    EXPECT_EQ(bridge->settings().theme, "dark");
    EXPECT_EQ(session->recognitions, (std::vector<std::string>{"local"}));
    EXPECT_TRUE(session->emit);
    EXPECT_TRUE(model->onState);
    EXPECT_EQ(model->launchesNoted, 1);
}

// Without a session make throws, so a caller never holds a half-connected bridge.
TEST_F(BridgeTest, MakeRefusesMissingServices) {
    auto s = services();
    s.session.reset();
    EXPECT_THROW(Bridge::make(s), std::invalid_argument);
}

TEST_F(BridgeTest, WarmUpOnlyWhenTheLocalModelIsWorthLoading) {
    struct Case {
        bool mayPreload;
        bool backendConfigured;
        std::string recognition;
        bool preloads;
    };
    // The model is warmed up when it may preload and is going to be used: either "local" is chosen
    // or there is no configured backend. So the third case preloads although "cloud" is chosen,
    // and the fourth does not although "local" is, because mayPreload is false.
    for (const auto& c : std::vector<Case>{{true, true, "cloud", false},
                                           {true, true, "local", true},
                                           {true, false, "cloud", true},
                                           {false, false, "local", false}}) {
        // A new fake for each case, so its preload count starts at 0.
        model = std::make_shared<testsupport::FakeModelHost>();
        model->mayPreload = c.mayPreload;
        backend->isConfigured = c.backendConfigured;
        defaults.set("settings", {{"recognition", c.recognition}});
        make();
        EXPECT_EQ(model->preloads, c.preloads ? 1 : 0)
            << c.mayPreload << " " << c.backendConfigured << " " << c.recognition;
    }
    // No backend client at all counts as not configured.
    model = std::make_shared<testsupport::FakeModelHost>();
    model->mayPreload = true;
    defaults.set("settings", {{"recognition", "cloud"}});
    auto s = services();
    s.backend.reset();
    // The returned bridge is dropped and the main loop is not drained, so the preload has to
    // happen inside make itself.
    Bridge::make(s);
    EXPECT_EQ(model->preloads, 1);
}

// A snapshot from bare fakes shows the fallback for each key. The page can rely on the keys being
// present: an unknown palette or update is null and not left out.
TEST_F(BridgeTest, SnapshotHasEveryKeyWithItsFallbacks) {
    make();
    json state = ask(R"({"cmd":"getState"})", mainView.get()).value.value_or(json());
    for (const char* key : {"version", "build", "settings", "permissions", "model", "modelDownloaded", "modelSizeMB",
                            "firstRun", "launchAtLogin", "loginItemAvailable", "updates", "updateAvailable", "languages",
                            "pinned", "cloud", "palette", "session", "features"})
        EXPECT_TRUE(state.contains(key)) << key;
    // The loop above names a key that is missing; this count catches one that was added. A new key
    // in the snapshot has to be added to the list and counted here.
    EXPECT_EQ(state.size(), 18u);
    EXPECT_EQ(state["version"], "dev");
    EXPECT_EQ(state["build"], "");
    EXPECT_EQ(state["settings"], bridge->settings().json());
    EXPECT_EQ(state["permissions"], (json{{"microphone", "unknown"}, {"audio", "unknown"}}));
    EXPECT_EQ(state["model"], (json{{"state", "idle"}}));
    EXPECT_EQ(state["modelDownloaded"], false);
    EXPECT_EQ(state["modelSizeMB"], 630);
    EXPECT_EQ(state["firstRun"], true);
    EXPECT_EQ(state["launchAtLogin"], false);
    EXPECT_EQ(state["loginItemAvailable"], false);
    EXPECT_EQ(state["updates"], false);
    EXPECT_TRUE(state["updateAvailable"].is_null());
    EXPECT_EQ(state["languages"].size(), murmelo::Settings::whisperLanguages.size());
    EXPECT_EQ(state["languages"][0], "ru");
    EXPECT_EQ(state["pinned"], false);
    EXPECT_EQ(state["cloud"], false);
    EXPECT_TRUE(state["palette"].is_null());
    EXPECT_EQ(state["session"], session->status);
    EXPECT_EQ(state["features"], json::array());
}

TEST_F(BridgeTest, SnapshotReadsItsSources) {
    // The version is a string and is taken as it is; the build is the number 7 and so is treated
    // as missing.
    info = {{"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", 7}};
    defaults.set("palette", "dusk");
    defaults.set("welcomeDone", true);
    backend->isConfigured = true;
    model->isDownloaded = true;
    model->state = WhisperModelState::downloading(0.5);
    session->status = {{"state", "live"}, {"id", "rec-9"}};
    auto s = services();
    auto login = std::make_shared<testsupport::FakeLoginItem>();
    login->isEnabled = true;
    s.loginItem = login;
    s.microphoneAccess = [] { return std::string("granted"); };
    // Built directly and not through make(), because the login item and the microphone check exist
    // only in this changed copy of the services.
    bridge = Bridge::make(s);
    // These hooks are set after the bridge is built, which works because the snapshot calls them
    // each time it is taken.
    bridge->updatesEnabled = [] { return true; };
    bridge->updateAvailable = [] { return std::optional<std::string>("2.0"); };
    bridge->isPinned = [] { return true; };
    // Added out of order on purpose: the snapshot must list the features alphabetically, so the
    // page sees the same list whatever order they were installed in.
    for (auto f : {Bridge::Feature::translate, Bridge::Feature::automation, Bridge::Feature::captions, Bridge::Feature::files,
                   Bridge::Feature::radar, Bridge::Feature::notes, Bridge::Feature::library})
        bridge->addFeature(f);

    json state = bridge->state();
    EXPECT_EQ(state["version"], "1.2.3");
    EXPECT_EQ(state["build"], "") << "a build that is not a string takes its fallback";
    EXPECT_EQ(state["palette"], "dusk");
    EXPECT_EQ(state["firstRun"], false);
    EXPECT_EQ(state["cloud"], true);
    EXPECT_EQ(state["modelDownloaded"], true);
    EXPECT_EQ(state["model"], (json{{"state", "downloading"}, {"progress", 0.5}}));
    EXPECT_EQ(state["permissions"]["microphone"], "granted");
    EXPECT_EQ(state["launchAtLogin"], true);
    EXPECT_EQ(state["loginItemAvailable"], true);
    EXPECT_EQ(state["updates"], true);
    EXPECT_EQ(state["updateAvailable"], "2.0");
    EXPECT_EQ(state["pinned"], true);
    EXPECT_EQ(state["session"], session->status);
    EXPECT_EQ(state["features"], (json{"automation", "captions", "files", "library", "notes", "radar", "translate"}));

    // Sources merge in order; a later key replaces an earlier one, "features" replaces the links'.
    bridge->setStateSource(Bridge::StatePart::links, [] { return json{{"links", 1}, {"features", "x"}, {"shared", "links"}}; });
    bridge->setStateSource(Bridge::StatePart::translate, [] { return json{{"shared", "translate"}}; });
    bridge->setStateSource(Bridge::StatePart::library, [] { return json{{"shared", "library"}, {"library", true}}; });
    // A source that returns something other than an object adds nothing and must not spoil the
    // keys of the others.
    bridge->setStateSource(Bridge::StatePart::radar, [] { return json("not an object"); });
    state = bridge->state();
    EXPECT_EQ(state["links"], 1);
    EXPECT_EQ(state["library"], true);
    // The library's source was set after translate's, yet "translate" wins. The merge goes by the
    // fixed order of the parts and not by the order of the setStateSource calls.
    EXPECT_EQ(state["shared"], "translate");
    EXPECT_TRUE(state["features"].is_array());

    auto s2 = services();
    // A microphone answer outside the known words is shown to the page as "unknown" and not passed
    // through.
    s2.microphoneAccess = [] { return std::string("whatever"); };
    EXPECT_EQ(Bridge::make(s2)->state()["permissions"]["microphone"], "unknown");
}

// In whole percents the inputs are 0, 0, 1, 1, 50, 50, 99, 0 and 100, so six of the nine pass. The
// event carries the progress as reported, 0.004 and not 0. NaN passes after 99 because the relay
// looks for a different percent, not a higher one.
TEST(ModelStateRelay, DownloadProgressPassesOncePerWholePercent) {
    ModelStateRelay relay;
    std::vector<json> passed;
    for (double p : {0.004, 0.009, 0.012, 0.019, 0.5, 0.5, 0.999, std::numeric_limits<double>::quiet_NaN(), 7.0}) {
        if (auto event = relay.pass(WhisperModelState::downloading(p))) passed.push_back(*event);
    }
    ASSERT_EQ(passed.size(), 6u);
    EXPECT_EQ(passed[0], (json{{"type", "model"}, {"state", "downloading"}, {"progress", 0.004}}));
    EXPECT_EQ(passed[1]["progress"], 0.012);
    EXPECT_EQ(passed[2]["progress"], 0.5);
    EXPECT_EQ(passed[3]["progress"], 0.999);
    EXPECT_EQ(passed[4]["state"], "downloading"); // NaN counts as 0 %
    EXPECT_EQ(passed[5]["progress"], 7.0);          // past 1 counts as 100 %
    // Other states always pass.
    EXPECT_TRUE(relay.pass(WhisperModelState::ready()));
    // The same state twice in a row passes twice; only download progress is thinned out.
    EXPECT_TRUE(relay.pass(WhisperModelState::ready()));
}

TEST(ModelStateRelay, ARetryAfterAFailedDownloadShowsItsFirstPercent) {
    ModelStateRelay relay;
    EXPECT_TRUE(relay.pass(WhisperModelState::downloading(0.42)));
    EXPECT_TRUE(relay.pass(WhisperModelState::failed(murmelo::WhisperModelFailure::network, "offline")));
    // The retry resumes at the same whole percent: the page must leave "failed" at once.
    auto first = relay.pass(WhisperModelState::downloading(0.425));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["state"], "downloading");
    EXPECT_FALSE(relay.pass(WhisperModelState::downloading(0.428)));
    // The same after a cancel (idle).
    EXPECT_TRUE(relay.pass(WhisperModelState::idle()));
    EXPECT_TRUE(relay.pass(WhisperModelState::downloading(0.428)));
}

TEST_F(BridgeTest, ModelStatesReachThePageThroughTheMainLoop) {
    make();
    std::vector<std::string> radar;
    bridge->radarHooks.onModelState = [&](const std::string& state) { radar.push_back(state); };
    // Reports from a thread of its own, as a download would. The join makes sure all four reports
    // are in before the page is checked, so the empty script list shows they wait for the main
    // loop.
    std::thread([this] {
        for (double p : {0.004, 0.009, 0.012}) model->report(WhisperModelState::downloading(p));
        model->report(WhisperModelState::failed(murmelo::WhisperModelFailure::disk, "full"));
    }).join();
    EXPECT_TRUE(mainView->scripts.empty());
    main->drain();
    auto events = mainView->events();
    // Four reports make three events: 0.009 is still 0 % like 0.004 and is dropped. The radar hook
    // sits behind the same filter, so it hears "downloading" twice and not three times.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["progress"], 0.004);
    EXPECT_EQ(events[1]["progress"], 0.012);
    EXPECT_EQ(events[2], (json{{"type", "model"}, {"state", "failed"}, {"reason", "disk"}, {"detail", "full"}}));
    EXPECT_EQ(radar, (std::vector<std::string>{"downloading", "downloading", "failed"}));
    EXPECT_TRUE(captions->scripts.empty());
    EXPECT_TRUE(callout->scripts.empty());
}

TEST_F(BridgeTest, PaletteIsFetchedAtMostEvery900Seconds) {
    backend->isConfigured = true;
    make();
    EXPECT_EQ(backend->waiting(), 1u) << "set-up refreshes";
    bridge->refreshPalette();
    EXPECT_EQ(backend->waiting(), 1u);
    EXPECT_TRUE(backend->answer(std::nullopt)); // a failed fetch changes nothing and is not retried at once
    main->drain();
    // Exactly 900 seconds after the fetch is still too soon; one second more lets the next one
    // start. The failed answer in between does not shorten the wait.
    main->advance(std::chrono::seconds(900));
    bridge->refreshPalette();
    EXPECT_EQ(backend->waiting(), 0u);
    main->advance(std::chrono::seconds(1));
    bridge->refreshPalette();
    ASSERT_EQ(backend->waiting(), 1u);

    // The backend answers on another thread. The palette, the stored value and the event to all
    // three views change together in the drain that follows, never on the backend's thread.
    std::thread([this] { backend->answer("dusk"); }).join();
    EXPECT_EQ(bridge->palette(), std::nullopt) << "the answer waits for the main loop";
    main->drain();
    EXPECT_EQ(bridge->palette(), "dusk");
    EXPECT_EQ(defaults.string("palette"), "dusk");
    json event = {{"type", "palette"}, {"id", "dusk"}};
    for (const auto& view : {mainView, callout, captions}) EXPECT_EQ(view->events(), std::vector<json>{event});

    main->advance(std::chrono::seconds(901));
    bridge->refreshPalette();
    backend->answer("dusk"); // the same id again: no event
    main->drain();
    EXPECT_EQ(mainView->events().size(), 1u);
}

TEST_F(BridgeTest, PaletteStartsFromTheStoredOne) {
    defaults.set("palette", "dawn");
    defaults.set("other", 1);
    make();
    EXPECT_EQ(bridge->palette(), "dawn");
    // A number in the store is ignored, and the new bridge starts with no palette rather than with
    // "dawn" from the one before.
    defaults.set("palette", 5);
    make();
    EXPECT_EQ(bridge->palette(), std::nullopt) << "only a string counts";
}

} // namespace
} // namespace bridgetest
