/*
 * Runs RadarHost against the real radar, callout panel and commands, with HostRig's fields
 * answering the hooks the application's shell would serve. Most tests raise an offer with
 * zoomCall, act through the commands, the host or a menu item, then read what the hooks recorded:
 * starts, stops, events and log lines. Settings and session changes return to the host through the
 * two chains, as they would from the shell. The radar and host run on the clock in `loops`, the
 * panel's timers on the one in `desktop`, and a test has to advance the right one.
 */
#include "support/MemoryDefaults.h"
#include "Murmelo/Radar/RadarHost.h"
#include "RadarFakes.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using murmelo::RadarMode;
using murmelo::Settings;
using murmelo::radar::CallRadar;
using murmelo::radar::CalloutPanel;
using murmelo::radar::RadarCallout;
using murmelo::radar::RadarCommands;
using murmelo::radar::RadarHost;
using nlohmann::json;
using radartest::FakeRadarAudio;

namespace {

// The host over a real radar, panel and commands, with the shell played by the test.
struct HostRig {
    // Without a mode the key stays unwritten and the host falls back on its default, which
    // installs the radar. The mode and settings are written first because install needs them.
    explicit HostRig(std::optional<std::string> mode = std::nullopt, bool radarOn = true) {
        if (mode) defaults.set(RadarHost::modeKey, *mode);
        settings.radar = radarOn;
        audio = std::make_shared<FakeRadarAudio>();
        desktop = std::make_shared<radartest::FakeCalloutDesktop>();

        RadarCommands::Hooks ch;
        ch.main = loops.main;
        ch.featureOn = [this] { return featureOn; };
        ch.settings = [this] { return settings; };
        // Changes requested by the commands and by the host take the same path through update(),
        // so both reach the host's settings chain.
        ch.updateSettings = [this](const json& c) { update(c); };
        ch.sendToCallout = [this](const json& e) { toCallout.push_back(e); };
        ch.now = [this] { return loops.clock->monotonic(); };
        ch.defaults = &defaults;
        commands = RadarCommands::make(ch);

        CalloutPanel::Hooks ph;
        // `commands` is looked up when the panel calls, not copied here. Events pass through the
        // commands, which queue them until the callout's page asks for its state.
        ph.deliver = [this](const json& e) { commands->deliverToCallout(e); };
        ph.calloutMade = [this] { commands->calloutMade(); };
        ph.highlight = [this](bool on) { highlighted = on; };
        panel = CalloutPanel::make(desktop, ph);

        RadarHost::Hooks h;
        h.main = loops.main;
        h.addFeature = [this] { featureOn = true; };
        h.settings = [this] { return settings; };
        h.updateSettings = [this](const json& c) { update(c); };
        h.startSession = [this](const std::string& id, bool mic, const std::string& origin) {
            starts.push_back({id, origin});
            (void)mic;
        };
        h.sessionStatus = [this] { return status; };
        h.stopSession = [this] { ++stops; };
        h.sendToMain = [this](const json& e) { toMain.push_back(e); };
        h.send = [this](const json& e) { broadcast.push_back(e); };
        h.heardWords = [this] { return heard; };
        h.modelReady = [] { return true; };
        h.live = [this] { return live; };
        h.popoverShown = [this] { return popover; };
        h.pinned = [] { return false; };
        h.nudgeGlyph = [this] { ++nudges; };
        // The same app for whatever id is asked, so no test depends on what is installed.
        h.findApp = [](const std::string&) { return std::optional<RadarHost::App>(RadarHost::App{"zoom", true, {}, "zoom"}); };
        // Wall time, because the session's `startedAt` is milliseconds since the epoch; the
        // commands and the radar get the monotonic clock instead.
        h.now = [this] { return wall(); };
        h.log = [this](std::string_view line) { lines.emplace_back(line); };
        host = RadarHost::install(
            h, defaults,
            [this](RadarMode m) {
                CallRadar::Services s;
                s.main = loops.main;
                s.queue = loops.queue;
                s.uptime = [this] { return loops.uptime(); };
                s.audio = audio;
                return CallRadar::make(m, s);
            },
            panel, commands);
        // An empty function stands for the handler that would come before the host's in each
        // chain.
        settingsChain = host->chainSettings({});
        sessionChain = host->chainSessionState({});
        // Lets the radar start on its queue and leave its callback in `audio->changed`, which
        // zoomCall needs right away.
        loops.pump();
    }

    std::chrono::system_clock::time_point wall() const { return loops.clock->now(); }
    void update(const json& changes) {
        settings.apply(changes);
        updates.push_back(changes);
        // Empty until the constructor has installed the host, so an update arriving during install
        // must not call it.
        if (settingsChain) settingsChain(settings);
    }
    void session(const std::string& state) {
        // The status changes before the chain fires, because the host can read it through its
        // sessionStatus hook while handling the change.
        status["state"] = state;
        sessionChain("", state);
        loops.pump();
    }
    // Zoom holds its microphone long enough for an offer.
    void zoomCall() {
        audio->apps = {FakeRadarAudio::app("zoom", true, true, "zoom")};
        // Needs a running radar: without a live watch `changed` is empty, and calling an empty
        // std::function throws.
        audio->changed();
        loops.advance(3.5);
    }
    // Compares whole events, so one with an extra key does not match.
    bool has(const std::vector<json>& events, const json& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }

    radartest::Loops loops;
    // The commands receive its address, so it is declared before them and destroyed after them.
    testsupport::MemoryDefaults defaults;
    Settings settings;
    bool featureOn = false;
    std::shared_ptr<FakeRadarAudio> audio;
    std::shared_ptr<radartest::FakeCalloutDesktop> desktop;
    std::shared_ptr<RadarCommands> commands;
    std::shared_ptr<CalloutPanel> panel;
    std::shared_ptr<RadarHost> host;
    std::function<void(const Settings&)> settingsChain;
    std::function<void(std::string_view, std::string_view)> sessionChain;

    json status = {{"state", "idle"}};
    bool heard = true, live = false, popover = false, highlighted = false;
    int stops = 0, nudges = 0;
    std::vector<std::pair<std::string, std::string>> starts;
    std::vector<json> toMain, toCallout, broadcast, updates;
    std::vector<std::string> lines;
};

TEST(RadarHost, ModeOffInstallsNothing) {
    HostRig rig("off");
    EXPECT_FALSE(rig.featureOn);
    EXPECT_FALSE(rig.host->installed());
    EXPECT_TRUE(rig.host->radarItems().empty());
    EXPECT_TRUE(rig.host->offerItems().empty());
    EXPECT_EQ(rig.lines, std::vector<std::string>{"radar: not in this build"});
    // The constructor has already pumped both loops, so a radar started by mistake would have made
    // its watch by now.
    EXPECT_EQ(rig.audio->watchesMade, 0);
}

TEST(RadarHost, AnOfferGoesToTheCalloutAndIsAnnounced) {
    HostRig rig;
    EXPECT_TRUE(rig.featureOn);
    rig.zoomCall();
    // The sound server knows the app as "zoom"; the offer carries the application id instead. The
    // test stops here without an offer, as the lines below depend on one.
    ASSERT_EQ(rig.host->offerId(), "us.zoom.xos");
    EXPECT_EQ(rig.panel->content(), RadarCallout::Content::offer);
    EXPECT_TRUE(rig.highlighted);
    EXPECT_EQ(rig.nudges, 1);
    // The callout's page has not asked for its state yet: the event waits.
    ASSERT_EQ(rig.commands->calloutQueue().size(), 1u);
    const json& offer = rig.commands->calloutQueue()[0]["offer"];
    EXPECT_EQ(offer["name"], "Zoom");
    EXPECT_EQ(offer["kind"], "call");
    EXPECT_EQ(offer["playing"], true);
    EXPECT_TRUE(offer["nubX"].is_null()); // no tray icon position here
    EXPECT_EQ(*rig.commands->offer, offer);
    EXPECT_EQ(rig.desktop->window->accessibleName, "Zoom call started. Murmelo can transcribe it.");
    // The window shows once the page reports its height, hanging from the top right.
    EXPECT_FALSE(rig.desktop->window->visible);
    rig.commands->onCalloutSize(120);
    EXPECT_TRUE(rig.desktop->window->visible);
    EXPECT_EQ(rig.desktop->window->frame_.height, 120);
    // x is the left edge and the card is 300 wide, so the sum is its right edge.
    EXPECT_EQ(rig.desktop->window->frame_.x + 300, 1920 - murmelo::CalloutPlacement::margin);
    // The snapshot carries it; the menu offers it.
    EXPECT_EQ(rig.commands->state()["radar"], offer);
    auto items = rig.host->offerItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "Transcribe Call (Zoom)");
}

TEST(RadarHost, TheOfferMovesBetweenCalloutAndPageWithThePopover) {
    HostRig rig;
    rig.zoomCall();
    // Set before the call, since the host asks the popoverShown hook where an offer belongs.
    rig.popover = true;
    rig.host->popoverShown();
    EXPECT_FALSE(rig.panel->content());
    ASSERT_FALSE(rig.toMain.empty());
    EXPECT_EQ(rig.toMain.back()["phase"], "offer");
    EXPECT_EQ(rig.toMain.back()["offer"]["appId"], "us.zoom.xos");

    rig.popover = false;
    // Coordinates grow upward: the icon's lower edge at 1055 lies just above the work area, which
    // ends at 1050. It is set before the popover closes so that the new placement finds it, and
    // `nubX`, null without an icon, becomes a number.
    rig.desktop->icon = murmelo::radar::CalloutDesktop::Icon{{1500, 1055, 24, 24}, {0, 0, 1920, 1050}};
    rig.host->popoverClosed();
    EXPECT_EQ(rig.toMain.back(), (json{{"type", "radar"}, {"phase", "withdrawn"}}));
    EXPECT_EQ(rig.panel->content(), RadarCallout::Content::offer);
    EXPECT_TRUE((*rig.commands->offer)["nubX"].is_number());

    // While the popover is shown a new offer goes to the page only.
    HostRig shown;
    // Set before the call begins, so the offer is routed to the page from the start rather than
    // moved there.
    shown.popover = true;
    shown.zoomCall();
    EXPECT_FALSE(shown.panel->content());
    EXPECT_EQ(shown.toMain.back()["phase"], "offer");
}

TEST(RadarHost, LockingTheScreenWithdrawsAtOnce) {
    HostRig rig;
    rig.zoomCall();
    // No pump follows, so the checks below hold only if the host withdraws inside this call and
    // does not wait for the radar.
    rig.host->setScreenLocked(true);
    EXPECT_FALSE(rig.host->offerId());
    EXPECT_FALSE(rig.commands->offer);
    EXPECT_TRUE(rig.has(rig.toMain, {{"type", "radar"}, {"phase", "withdrawn"}}));
    // The radar's own withdrawal arrives afterwards and is ignored.
    rig.loops.pump();
    EXPECT_EQ(rig.count("radar: offer withdrawn us.zoom.xos"), 0);
}

TEST(RadarHost, AcceptUpdatesTheAppThenStartsWithOriginRadar) {
    HostRig rig;
    // Another app is selected beforehand, so accepting has a setting to change.
    rig.settings.appId = "something.else";
    rig.zoomCall();
    rig.commands->onAnswer("accept");
    ASSERT_EQ(rig.updates.size(), 1u);
    EXPECT_EQ(rig.updates[0], (json{{"appId", "us.zoom.xos"}}));
    ASSERT_EQ(rig.starts.size(), 1u);
    EXPECT_EQ(rig.starts[0], (std::pair<std::string, std::string>{"us.zoom.xos", "radar"}));
    EXPECT_EQ(rig.count("radar: transcribe us.zoom.xos"), 1);
    EXPECT_FALSE(rig.host->offerId());
    // The origin is read once the session reports that it is starting, after the accept has asked
    // for it.
    rig.session("starting");
    EXPECT_EQ(rig.host->sessionOrigin(), "radar");
}

TEST(RadarHost, AcceptWhileASessionStopsIsBusyNotNow) {
    HostRig rig;
    rig.zoomCall();
    // Written directly instead of through session(), so the host learns of it by asking for the
    // status when the answer comes.
    rig.status["state"] = "stopping";
    rig.host->answer("accept");
    EXPECT_TRUE(rig.starts.empty());
    EXPECT_EQ(rig.count("radar: busy, not now us.zoom.xos"), 1);
    // Snoozed: the microphone staying on brings no new offer.
    rig.status["state"] = "idle";
    // Zoom is still in `apps` with its microphone on, and 120 s is far beyond the 3.5 s that
    // brought the first offer.
    rig.loops.advance(120);
    EXPECT_FALSE(rig.host->offerId());
}

TEST(RadarHost, TheCallsEndStopsTheSessionAndShowsTheCardOnlyWithWords) {
    for (bool heard : {true, false}) {
        HostRig rig;
        rig.heard = heard;
        rig.zoomCall();
        rig.host->answer("accept");
        rig.session("starting");
        // The session's start on the fake clock, from which the host works out how long the call
        // lasted.
        auto started = rig.wall();
        rig.status["startedAt"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
        rig.status["appName"] = "zoom";
        rig.session("live");
        rig.live = true;
        rig.loops.advance(40);
        // The call goes quiet: after 15 s it has ended.
        rig.audio->apps = {};
        // Zoom leaves the list altogether, yet a running session is not stopped at once: a short
        // gap must not cut off a call.
        rig.audio->changed();
        rig.loops.advance(16);
        EXPECT_EQ(rig.stops, 1);
        // 40 s of call plus the 15 s of quiet make 55. The clock already stands at 56, so the
        // length is taken when the end is decided.
        EXPECT_EQ(rig.count("radar: call ended us.zoom.xos after 55 s"), 1);
        rig.live = false;
        rig.session("stopping");
        // The card is checked after the session has gone through stopping to idle, not when the
        // stop is requested.
        rig.session("idle");
        if (heard) {
            EXPECT_EQ(rig.panel->content(), RadarCallout::Content::ended);
            const json& last = rig.commands->calloutQueue().back();
            EXPECT_EQ(last["ended"], (json{{"appName", "Zoom"}, {"durationSec", 55}, {"saved", false}}));
            // The card closes by itself after 15 s.
            rig.desktop->advance(15.1);
            EXPECT_FALSE(rig.panel->content());
        } else {
            EXPECT_FALSE(rig.panel->content());
        }
    }
}

TEST(RadarHost, ACallEndOfAPopoverSessionOnlyLogs) {
    HostRig rig;
    // A start command from the main view marks the coming session as the popover's. The reply is
    // discarded, and the session states are played by hand below.
    rig.commands->handle("start", {{"appId", "us.zoom.xos"}}, murmelo::Bridge::ViewRole::main,
                         murmelo::BridgeReply("start", [](auto, auto) {}, rig.loops.main));
    rig.session("starting");
    EXPECT_EQ(rig.host->sessionOrigin(), "popover");
    // Handed straight to the host, without a sound change or the radar's own timing.
    rig.host->action(murmelo::RadarDetector::Action::callEnded("us.zoom.xos"));
    EXPECT_EQ(rig.stops, 0);
    EXPECT_EQ(rig.count("radar: call ended us.zoom.xos, not the radar's session"), 1);
}

TEST(RadarHost, TurningTheRadarOffInTheMenuStopsItAndClosesTheOffer) {
    HostRig rig;
    rig.zoomCall();
    auto items = rig.host->radarItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].checked);
    // The click goes through updateSettings to update() and back by the settings chain, where the
    // host stops the radar and drops the offer. The pump then lets the queue release its watch.
    items[0].action();
    rig.loops.pump();
    EXPECT_FALSE(rig.settings.radar);
    EXPECT_FALSE(rig.host->offerId());
    EXPECT_FALSE(rig.host->radar()->running());
    // Asked for again, because `items` still holds the state from before the click.
    EXPECT_FALSE(rig.host->radarItems()[0].checked);
    EXPECT_EQ(rig.audio->watchesLive, 0);
}

TEST(RadarHost, IntroCardAfterALongPopoverSessionOnceUntilAnswered) {
    // The radar starts switched off, as the card is there to introduce it.
    HostRig rig(std::nullopt, false);
    auto popoverSession = [&] {
        rig.commands->handle("start", {{"appId", "us.zoom.xos"}}, murmelo::Bridge::ViewRole::main,
                             murmelo::BridgeReply("start", [](auto, auto) {}, rig.loops.main));
        rig.session("starting");
        rig.session("live");
        // Just over two minutes live is enough to count as a long session.
        rig.loops.advance(121);
        rig.session("idle");
    };
    popoverSession();
    EXPECT_EQ(std::count(rig.broadcast.begin(), rig.broadcast.end(), json{{"type", "radarIntro"}}), 1);
    EXPECT_EQ(rig.commands->state()["radarIntro"], true);
    EXPECT_EQ(rig.defaults.boolean(RadarHost::introPendingKey), true);
    popoverSession();
    // Still one: the pending flag from the first session keeps the second from announcing the card
    // again.
    EXPECT_EQ(std::count(rig.broadcast.begin(), rig.broadcast.end(), json{{"type", "radarIntro"}}), 1);
    // Answering yes switches the radar on, marks the card as done and clears the pending flag.
    rig.commands->onIntroDone(true);
    EXPECT_TRUE(rig.settings.radar);
    EXPECT_EQ(rig.defaults.boolean(RadarHost::introDoneKey), true);
    EXPECT_EQ(rig.defaults.boolean(RadarHost::introPendingKey), false);
}

} // namespace
