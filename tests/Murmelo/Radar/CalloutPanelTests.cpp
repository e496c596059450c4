/*
 * Checks how the callout card is placed, shown, hidden and timed out, on a fake desktop with a
 * fake window and clock. Showing a card sends an event to its page and keeps the window invisible
 * until the page reports a height through sizeToHeight. Hiding sends a withdrawal, fades the
 * window and releases it 5 s later unless another card comes first. A card for an ended recording
 * also closes by itself, and hovering pauses that countdown.
 */
#include "Murmelo/Radar/CalloutPanel.h"
#include "RadarFakes.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using murmelo::CalloutPlacement;
using murmelo::radar::CalloutPanel;
using murmelo::radar::RadarCallout;
using nlohmann::json;

namespace {

// The hooks record what the panel asks of its owner: events for the page, windows made and
// detached, and the tray highlight. They capture this, so the rig must not move.
struct PanelRig {
    PanelRig() {
        desktop = std::make_shared<radartest::FakeCalloutDesktop>();
        CalloutPanel::Hooks h;
        h.deliver = [this](const json& e) { events.push_back(e); };
        h.calloutMade = [this] { ++made; };
        h.detach = [this] { ++detached; };
        h.highlight = [this](bool on) { highlighted = on; };
        panel = CalloutPanel::make(desktop, h);
    }
    // Valid only after a card has been shown, because the desktop makes the window at that point.
    radartest::FakeCalloutWindow& window() { return *desktop->window; }
    // Both calls are needed: without a height the card would stay invisible, waiting for its page.
    void ended() {
        panel->showEnded({{"appName", "Zoom"}, {"durationSec", 60}, {"saved", true}});
        panel->sizeToHeight(90);
    }

    std::shared_ptr<radartest::FakeCalloutDesktop> desktop;
    std::shared_ptr<CalloutPanel> panel;
    std::vector<json> events;
    int made = 0, detached = 0;
    bool highlighted = false;
};

TEST(CalloutPanel, PlacementWithAndWithoutTheTrayIcon) {
    PanelRig rig;
    auto fallback = rig.panel->currentPlacement();
    // With no icon to point at, the card is placed from the screen's rectangle alone and has no
    // nub.
    EXPECT_EQ(fallback, CalloutPlacement::place(std::nullopt, std::nullopt, {0, 0, 1920, 1050}));
    EXPECT_FALSE(fallback.nubX);
    rig.desktop->icon = murmelo::radar::CalloutDesktop::Icon{{1000, 1055, 24, 24}, {0, 0, 1920, 1050}};
    EXPECT_TRUE(rig.panel->currentPlacement().nubX);
    rig.desktop->screen.reset();
    rig.desktop->icon.reset();
    // With neither icon nor screen, placement still gives a result, worked out from an empty
    // rectangle.
    EXPECT_EQ(rig.panel->currentPlacement(), CalloutPlacement::place(std::nullopt, std::nullopt, {}));
}

TEST(CalloutPanel, ShowsOnlyOnceThePageKnowsItsHeightAndMovesAShownCard) {
    PanelRig rig;
    CalloutPlacement at{1600, 1046, std::nullopt};
    rig.panel->sizeToHeight(100); // no card: nothing
    EXPECT_EQ(rig.desktop->windowsMade, 0);
    rig.panel->showOffer({{"appId", "us.zoom.xos"}}, at);
    EXPECT_EQ(rig.made, 1);
    EXPECT_TRUE(rig.highlighted);
    EXPECT_FALSE(rig.window().visible);
    EXPECT_EQ(rig.window().alpha_, 0);
    // The offer goes out while the window is still invisible, since the page has to lay it out
    // before it can tell its height.
    EXPECT_EQ(rig.events.back(), (json{{"type", "radar"}, {"phase", "offer"}, {"offer", {{"appId", "us.zoom.xos"}}}}));
    rig.panel->sizeToHeight(140);
    EXPECT_TRUE(rig.window().visible);
    EXPECT_EQ(rig.window().alpha_, 1);
    // The placement gives the card's bottom edge, so its top is 1046 - 140 = 906.
    EXPECT_EQ(rig.window().frame_, (murmelo::ScreenRect{1600, 906, 300, 140}));
    // A second card while shown moves at once, keeping the size.
    rig.panel->showOffer({{"appId", "x"}}, {1500, 1000, 20});
    // The known height of 140 is reused, 1000 - 140 = 860, with no new report from the page.
    EXPECT_EQ(rig.window().frame_, (murmelo::ScreenRect{1500, 860, 300, 140}));
    EXPECT_FALSE(rig.panel->waitingForSize());
}

TEST(CalloutPanel, HideWithdrawsFadesAndReleasesLater) {
    for (bool reduce : {false, true}) {
        PanelRig rig;
        rig.desktop->reduce = reduce;
        rig.panel->showOffer({{"appId", "a"}}, {0, 500, std::nullopt});
        rig.panel->sizeToHeight(100);
        rig.panel->hide(true);
        EXPECT_FALSE(rig.highlighted);
        EXPECT_EQ(rig.events.back(), (json{{"type", "radar"}, {"phase", "withdrawn"}}));
        // With reduced motion the window goes at once. Otherwise it stays until the fade reports
        // its end, which the test does by hand.
        if (!reduce) {
            ASSERT_TRUE(rig.window().fadeDone);
            rig.window().fadeDone();
        }
        EXPECT_FALSE(rig.window().visible);
        rig.panel->hide(true); // nothing shown: nothing sent
        // The two events are the offer and its withdrawal; the second hide added none.
        EXPECT_EQ(rig.events.size(), 2u);
        rig.desktop->advance(5);
        EXPECT_EQ(rig.detached, 1);
        EXPECT_EQ(rig.panel->window(), nullptr);
    }
    // A card shown again within 5 s keeps the window.
    PanelRig rig;
    rig.panel->showOffer({{"appId", "a"}}, {0, 500, std::nullopt});
    rig.panel->hide(false);
    rig.desktop->advance(2);
    rig.panel->showOffer({{"appId", "b"}}, {0, 500, std::nullopt});
    // 12 s after the hide, well past the 5 s release, the window is still there: showing the
    // second card cancelled the release.
    rig.desktop->advance(10);
    EXPECT_EQ(rig.detached, 0);
    EXPECT_EQ(rig.desktop->windowsMade, 1);
}

TEST(CalloutPanel, EndedCardClosesAfterFifteenSecondsPausedWhileHovered) {
    PanelRig rig;
    rig.ended();
    EXPECT_EQ(rig.panel->content(), RadarCallout::Content::ended);
    rig.desktop->advance(14.9);
    EXPECT_TRUE(rig.panel->content());
    // 14.9 + 0.2 = 15.1 s, just past the limit; the two checks pin it to within 0.2 s.
    rig.desktop->advance(0.2);
    EXPECT_FALSE(rig.panel->content());

    // Hovered after 5 s: paused; leaving keeps the 10 s that were left.
    rig.ended();
    rig.desktop->advance(5);
    rig.window().onHover(true);
    // Far longer than the 10 s left, so a countdown that kept running under the pointer would have
    // closed the card.
    rig.desktop->advance(60);
    EXPECT_TRUE(rig.panel->content());
    rig.window().onHover(false);
    rig.desktop->advance(9.9);
    EXPECT_TRUE(rig.panel->content());
    rig.desktop->advance(0.2);
    EXPECT_FALSE(rig.panel->content());

    // Hovered with under 3 s left: leaving gives 3 s.
    rig.ended();
    rig.desktop->advance(14);
    rig.window().onHover(true);
    // Only 1 s of the 15 was left, and leaving raises it to 3 s: still open at 2.9 s, closed at
    // 3.1 s.
    rig.window().onHover(false);
    rig.desktop->advance(2.9);
    EXPECT_TRUE(rig.panel->content());
    rig.desktop->advance(0.2);
    EXPECT_FALSE(rig.panel->content());

    // An offer never counts down.
    rig.panel->showOffer({{"appId", "a"}}, {0, 500, std::nullopt});
    // The pointer leaving is what restarts an ended card's countdown, so it must not start one on
    // an offer.
    rig.window().onHover(false);
    rig.desktop->advance(100);
    EXPECT_EQ(rig.panel->content(), RadarCallout::Content::offer);
}

} // namespace
