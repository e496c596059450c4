/*
 * Tests the update notice, the site links and the session sounds that LinkCommands adds to a
 * bridge. A test that needs an earlier run seeds the defaults before it calls launch, because the
 * stored version is compared with the running one at install. Time moves through the fake main
 * loop, so the end of a notice is reached without waiting. Results are read from the stored
 * defaults, the state snapshot, the log and the events the fake views received.
 */
#include "BridgeFixture.h"

#include "Murmelo/Bridge/LinkCommands.h"
#include "MurmeloCore/Shared/WhatsNew.h"

namespace bridgetest {
namespace {

using murmelo::LinkCommands;
using murmelo::WhatsNew;
using Cue = murmelo::SessionCues::Cue;
using namespace std::chrono_literals;

class LinksTest : public BridgeTest {
protected:
    std::shared_ptr<testsupport::FakeLinkOpener> opener = std::make_shared<testsupport::FakeLinkOpener>();
    std::shared_ptr<testsupport::FakeSounds> sounds = std::make_shared<testsupport::FakeSounds>();
    std::shared_ptr<LinkCommands> links;
    int uses = 0;

    // Can be called more than once in a test: the bridge and the commands are built anew while the
    // defaults stay, which acts as a restart of the app.
    void launch(std::string version) {
        info = {{"CFBundleShortVersionString", version}};
        make();
        links = LinkCommands::install(bridge, {"https://example.org/", opener, session, sounds, [this] { ++uses; }});
    }
    double nowSeconds() const {
        return std::chrono::duration<double>(main->clock->now().time_since_epoch()).count();
    }
    // Gives JSON null when nothing is stored, so a comparison with json() means that no notice is
    // pending.
    json pending() const { return defaults.object(WhatsNew::pendingKey).value_or(json()); }
};

TEST_F(LinksTest, FirstLaunchNotesNoNoticeAndRemembersTheVersion) {
    launch("1.3.0");
    EXPECT_EQ(pending(), json());
    EXPECT_EQ(defaults.string(WhatsNew::lastRunKey), "1.3.0");
    auto state = bridge->state();
    EXPECT_EQ(state["whatsNew"], nullptr);
    EXPECT_EQ(state["chromeLinkNew"], true);

    launch("dev"); // never stored, never announced
    EXPECT_EQ(defaults.string(WhatsNew::lastRunKey), "1.3.0");
    EXPECT_EQ(pending(), json());
}

TEST_F(LinksTest, AnUpdateIsAnnouncedForFourteenDaysThenWithdrawn) {
    defaults.set(WhatsNew::lastRunKey, "1.2.9");
    launch("1.3.0");
    // Exact equality of the two doubles holds because the fake clock has not moved since launch.
    EXPECT_EQ(pending(), (json{{"to", "1.3.0"}, {"at", nowSeconds()}}));
    EXPECT_EQ(logged, (std::vector<std::string>{"whats new: updated to 1.3.0"}));
    EXPECT_EQ(bridge->state()["whatsNew"], "1.3.0");

    // The end is exact: at 1,209,599 seconds the notice still shows, at 1,209,600 it is gone.
    main->advance(WhatsNew::ttl - 1s);
    EXPECT_EQ(bridge->state()["whatsNew"], "1.3.0");
    EXPECT_TRUE(mainView->events().empty());
    main->advance(1s);
    EXPECT_EQ(bridge->state()["whatsNew"], nullptr);
    EXPECT_EQ(pending(), json());
    EXPECT_EQ(logged.back(), "whats new: row ended (14 days)");
    EXPECT_EQ(mainView->events(), (std::vector<json>{{{"type", "whatsNew"}, {"version", nullptr}}}));
    EXPECT_TRUE(callout->events().empty());
    main->advance(std::chrono::hours(24 * 30)); // nothing re-armed
    EXPECT_EQ(mainView->events().size(), 1u);
}

TEST_F(LinksTest, TheTimerStillClearsThePageWhenTheNoticeWasSeen) {
    defaults.set("launchedBefore", true); // earlier launches before "lastRunVersion" existed
    launch("1.3.0");
    ASSERT_EQ(bridge->state()["whatsNew"], "1.3.0");
    // Seeing the notice removes it from the defaults but leaves the timer armed, so the event that
    // clears the page still comes at the full term.
    auto answer = ask(R"({"cmd":"whatsNewSeen"})");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(pending(), json());
    EXPECT_EQ(bridge->state()["whatsNew"], nullptr);
    main->advance(WhatsNew::ttl);
    EXPECT_EQ(mainView->events(), (std::vector<json>{{{"type", "whatsNew"}, {"version", nullptr}}}));
    EXPECT_EQ(logged.size(), 1u); // no "ended" line: nothing was pending any more
}

TEST_F(LinksTest, ANoticeThatNoLongerFitsIsRemovedAtLaunch) {
    struct Case {
        std::string name;
        json stored;
        std::string version;
        bool kept;
    };
    auto now = [&] { return std::chrono::duration<double>(main->clock->now().time_since_epoch()).count(); };
    // The ages are measured against a term of 1,209,600 seconds: "expired" is exactly that old and
    // already too old, while an hour is well within it. A time two days in the future is dropped
    // too, since such a notice would outlive its term.
    for (const auto& c : std::vector<Case>{
             {"downgrade", {{"to", "1.3.0"}, {"at", now()}}, "1.2.9", false},
             {"same version still due", {{"to", "1.3.0"}, {"at", now() - 3600}}, "1.3.0", true},
             {"clock set back", {{"to", "1.3.0"}, {"at", now() + 2 * 86400}}, "1.3.0", false},
             {"expired", {{"to", "1.3.0"}, {"at", now() - 1209600}}, "1.3.0", false},
             {"malformed", {{"to", 13}, {"at", now()}}, "1.3.0", false},
         }) {
        // The last run has the same version as this launch, so no new notice is made and only the
        // fate of the stored one is seen.
        defaults.set(WhatsNew::lastRunKey, c.version);
        defaults.set(WhatsNew::pendingKey, c.stored);
        launch(c.version);
        // A kept notice must be equal to the stored one, "at" included: a relaunch does not extend
        // its term.
        EXPECT_EQ(pending() == c.stored, c.kept) << c.name;
        EXPECT_EQ(bridge->state()["whatsNew"] == "1.3.0", c.kept) << c.name;
    }
}

TEST_F(LinksTest, LinkCommandsOpenTheSiteAndRememberWhatWasSeen) {
    defaults.set(WhatsNew::lastRunKey, "1.2.9");
    launch("1.3.0");
    auto answer = ask(R"({"cmd":"openLink","args":{"link":"chrome"}})");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(opener->opened.back(), "https://example.org/install/?utm_source=mac&utm_medium=menu&utm_campaign=chrome");
    EXPECT_EQ(bridge->state()["chromeLinkNew"], false);

    // A wrong name and a missing one give the same error, and neither opens a page.
    for (auto body : {R"({"cmd":"openLink","args":{"link":"other"}})", R"({"cmd":"openLink","args":{}})"}) {
        EXPECT_EQ(ask(body).error, "unknown link");
    }
    EXPECT_EQ(opener->opened.size(), 1u);

    EXPECT_FALSE(ask(R"({"cmd":"openWhatsNew"})").error);
    // The dots of the version become hyphens in the anchor: 1.3.0 gives mac-1-3-0. Opening the
    // page also counts as having seen the notice.
    EXPECT_EQ(opener->opened.back(), "https://example.org/changelog/#mac-1-3-0");
    EXPECT_EQ(pending(), json());
}

TEST_F(LinksTest, SessionChangesPlayTheTicksAndCountUses) {
    defaults.set("settings", {{"sounds", true}});
    launch("1.3.0");
    ASSERT_TRUE(session->onStateChange);
    // Feeds neighbouring pairs to the hook: idle, starting, live becomes idle to starting, then
    // starting to live. The drain lets work posted to the main loop finish before the checks.
    auto go = [&](std::vector<std::string> states) {
        for (size_t i = 1; i < states.size(); ++i) session->onStateChange(states[i - 1], states[i]);
        main->drain();
    };
    // Reaching live, not starting, is what plays the cue and counts the use.
    go({"idle", "starting", "live"});
    EXPECT_EQ(sounds->played, (std::vector<Cue>{Cue::start}));
    EXPECT_EQ(uses, 1);
    go({"live", "stopping", "idle"});
    EXPECT_EQ(sounds->played, (std::vector<Cue>{Cue::start, Cue::stop}));
    go({"idle", "starting", "stopping", "idle"}); // a start that failed: silent, not counted
    EXPECT_EQ(sounds->played.size(), 2u);
    EXPECT_EQ(uses, 1);

    bridge->applySettings({{"sounds", false}}); // silent, still counted
    go({"idle", "starting", "live"});
    EXPECT_EQ(sounds->played.size(), 2u);
    EXPECT_EQ(uses, 2);
}

} // namespace
} // namespace bridgetest
