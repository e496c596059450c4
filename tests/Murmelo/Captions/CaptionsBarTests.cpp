/*
 * Drives the captions bar through a fake desktop whose clock, pointer, keys and screens the tests
 * set by hand, so delays and fades pass without real waiting. The bar reports through its hooks
 * into the fixture's lists and counters, and keeps its position and hint count in the shared
 * defaults, which the tests read back. State set on the desktop takes effect at the next poll or
 * timer, so the clock must be advanced before the result is checked. Screen coordinates run
 * upwards from the primary screen's lower edge; the last test checks their conversion to GDK's
 * downward ones.
 */
#include "Murmelo/Captions/CaptionsBar.h"
#include "Murmelo/Shared/ScreenFlip.h"
#include "MurmeloCore/Captions/CaptionsPlacement.h"
#include "FakeCaptionsDesktop.h"

#include <gtest/gtest.h>

using namespace murmelo;
using namespace murmelo::captions;
using namespace murmelo::captions::test;
using nlohmann::json;

namespace {

// Counts itself in the fixture's `pages` for as long as it lives, so a test can tell when the bar
// has dropped its page.
struct Page final : CaptionsPage {
    explicit Page(int& alive) : alive(alive) { ++alive; }
    ~Page() override { --alive; }
    int& alive;
};

struct BarFixture : ::testing::Test {
    BarFixture() {
        // Each entry is a name, the full frame and the visible part. The visible part is 25 points
        // shorter at the top, and placement works within it.
        desktop->screenList = {{"Built-in", {0, 0, 1440, 900}, {0, 0, 1440, 875}},
                               {"Side", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}}};
        // On the built-in screen, which decides where a bar with no stored screen appears. It is
        // also above the default bar, so move mode does not start by itself.
        desktop->pointerAt = ScreenPoint{700, 400};
        bar = std::make_unique<CaptionsBar>(desktop, defaults,
                                            CaptionsBar::Hooks{[this](const json& e) { sent.push_back(e); },
                                                               [this](CaptionsWindow&) {
                                                                   return std::make_unique<Page>(pages);
                                                               },
                                                               [this] { ++detaches; },
                                                               [this](std::string_view l) { logs.emplace_back(l); }});
        bar->onAppear = [this] { ++appearances; };
    }

    // Holds Super over the bar, presses, moves the window by (dx, dy), releases: one drag.
    void drag(double dx, double dy) {
        auto& w = desktop->window();
        desktop->pointerAt = ScreenPoint{w.frame_.midX(), w.frame_.midY()};
        desktop->superHeld = true;
        // The key is noticed only by polling, so one interval has to pass before the bar enters
        // move mode and takes the press.
        desktop->advance(CaptionsBar::pollSeconds);
        ASSERT_TRUE(bar->moving());
        desktop->buttonDown = true;
        ASSERT_TRUE(w.onLeftMouseDown());
        w.frame_.x += dx;
        w.frame_.y += dy;
        // Key and button are both up before the next poll, so that single poll ends the drag and
        // move mode together.
        desktop->superHeld = false;
        desktop->buttonDown = false;
        desktop->advance(CaptionsBar::pollSeconds);
    }

    // Picks the layout events out of everything sent, oldest first, so back() is what the page was
    // last told.
    std::vector<json> layouts() const {
        std::vector<json> out;
        for (auto& e : sent)
            if (e["type"] == "captionsLayout") out.push_back(e);
        return out;
    }

    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    MemoryDefaults defaults;
    std::vector<json> sent;
    std::vector<std::string> logs;
    int pages = 0;
    int detaches = 0;
    int appearances = 0;
    // Declared last and so destroyed first: its pages and hooks still write to the counters and
    // lists above.
    std::unique_ptr<CaptionsBar> bar;
};

TEST_F(BarFixture, FirstShowMakesThePlacedWindowAndPage) {
    EXPECT_FALSE(bar->hasWindow());
    // Before the first placement the layout carries the default size 28; the screen's own size
    // replaces it once the bar is placed.
    EXPECT_EQ(bar->layout(), (json{{"fontSize", 28}, {"hint", false}, {"moving", false}}));
    bar->show(true);
    ASSERT_TRUE(bar->hasWindow());
    auto& w = desktop->window();
    // Centred on the screen: 202 + 1037 / 2 = 720.5, against a middle of 720.
    EXPECT_EQ(w.frame_, (ScreenRect{202, 61, 1037, 137}));
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.acceptsMouse);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(appearances, 1);
    // 875 points of visible height: type size 26, sent once from placement and once on appearing.
    ASSERT_FALSE(layouts().empty());
    EXPECT_EQ(layouts().back(), (json{{"type", "captionsLayout"}, {"fontSize", 26}, {"hint", true}, {"moving", false}}));
}

TEST_F(BarFixture, ShowOnAShownBarNeitherPlacesNorCountsAHint) {
    bar->show(true);
    auto& w = desktop->window();
    auto placements = w.placements;
    auto events = sent.size();
    auto generation = bar->generation();
    w.alpha_ = 0.4; // mid fade
    bar->show(false);
    EXPECT_EQ(w.placements, placements);
    EXPECT_EQ(sent.size(), events);
    EXPECT_EQ(defaults.integer("captionsHints"), 1);
    EXPECT_EQ(appearances, 1);
    // The generation moves on even when nothing else changes, which is what makes timers started
    // earlier stale.
    EXPECT_EQ(bar->generation(), generation + 1);
    EXPECT_EQ(w.alpha_, 1);
}

TEST_F(BarFixture, TheFirstThreeAppearancesCarryTheHintForTwoAndAHalfSeconds) {
    for (int appearance = 1; appearance <= 4; ++appearance) {
        bar->show(false);
        bool due = appearance <= 3;
        // The stored count stops at 3, so the fourth appearance leaves it alone and shows no hint.
        EXPECT_EQ(defaults.integer("captionsHints"), std::min(appearance, 3)) << appearance;
        EXPECT_EQ(layouts().back()["hint"], due) << appearance;
        // 2.49 and then 0.02 seconds step across the 2.5 second limit, checking both sides of it.
        desktop->advance(2.49);
        EXPECT_EQ(bar->layout()["hint"], due) << appearance;
        desktop->advance(0.02);
        EXPECT_EQ(bar->layout()["hint"], false) << appearance;
        // Without this the next show would find the bar already up and would not count as an
        // appearance.
        bar->hide(false);
    }
}

TEST_F(BarFixture, AHiddenBarKeepsItsWindowForTenSecondsAndIsReleasedAfter) {
    bar->show(false);
    bar->hide(false);
    EXPECT_FALSE(desktop->window().visible);
    desktop->advance(5);
    bar->show(false); // the pending release sees another generation
    // Well past the first hide's ten seconds, so its release timer has fired and left the window
    // alone.
    desktop->advance(20);
    EXPECT_TRUE(bar->hasWindow());
    EXPECT_EQ(desktop->windowsMade, 1);
    EXPECT_EQ(pages, 1);

    bar->hide(false);
    desktop->advance(9.9);
    EXPECT_TRUE(bar->hasWindow());
    desktop->advance(0.2);
    EXPECT_FALSE(bar->hasWindow());
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(detaches, 1);

    bar->show(false); // a new window and page: the page loads again
    EXPECT_EQ(desktop->windowsMade, 2);
    EXPECT_EQ(pages, 1);
}

TEST_F(BarFixture, HoldHidesWithoutFadeOnceAndAShowCancelsIt) {
    bar->show(true);
    auto fades = desktop->window().fades;
    bar->hold();
    bar->hold(); // does nothing: one pending hide
    EXPECT_TRUE(bar->holding());
    // The two steps straddle the delay: still up just before it, gone just after.
    desktop->advance(CaptionsBar::holdDelay - 0.01);
    EXPECT_TRUE(bar->shown());
    desktop->advance(0.02);
    EXPECT_FALSE(bar->shown());
    EXPECT_FALSE(desktop->window().visible); // at once, though motion is not reduced
    EXPECT_EQ(desktop->window().fades, fades);

    bar->show(true);
    bar->hold();
    desktop->advance(2);
    // The pending hide must be cancelled, not merely postponed: the ten seconds that follow would
    // otherwise take the bar down.
    bar->show(true); // a new session within the hold
    desktop->advance(10);
    EXPECT_TRUE(bar->shown());
    EXPECT_TRUE(desktop->window().visible);
}

TEST_F(BarFixture, FadesRunOnlyWhereMotionIsAllowedAndAStaleFadeOutLeavesTheBarUp) {
    bar->show(true);
    auto& w = desktop->window();
    EXPECT_EQ(w.fades, 1);
    bar->hide(true);
    EXPECT_TRUE(w.visible); // still fading out
    bar->show(true);
    w.finishFade(); // the fade-in's completion; the fade-out's was replaced
    EXPECT_TRUE(w.visible);
    bar->hide(true);
    w.finishFade();
    EXPECT_FALSE(w.visible);

    desktop->reduced = true;
    bar->show(true);
    EXPECT_EQ(w.alpha_, 1);
    // Read after the show, so the comparison covers the hide alone; the full alpha above already
    // shows that the bar appeared without fading in.
    auto fades = w.fades;
    bar->hide(true);
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.fades, fades);
}

TEST_F(BarFixture, MoveModeFollowsTheMoveKeyOverTheBarAndHidingEndsIt) {
    bar->show(false);
    auto& w = desktop->window();
    // The pointer is at (700, 400), while the bar reaches only from y 61 to 198.
    desktop->superHeld = true; // pointer elsewhere
    desktop->advance(CaptionsBar::pollSeconds);
    EXPECT_FALSE(bar->moving());
    EXPECT_FALSE(w.onLeftMouseDown()); // clicks pass on
    desktop->pointerAt = ScreenPoint{w.frame_.midX(), w.frame_.midY()};
    desktop->advance(CaptionsBar::pollSeconds);
    EXPECT_TRUE(bar->moving());
    EXPECT_TRUE(w.acceptsMouse);
    EXPECT_EQ(layouts().back()["moving"], true);
    desktop->superHeld = false;
    desktop->advance(CaptionsBar::pollSeconds);
    EXPECT_FALSE(bar->moving());
    EXPECT_FALSE(w.acceptsMouse);

    desktop->superHeld = true;
    desktop->advance(CaptionsBar::pollSeconds);
    ASSERT_TRUE(bar->moving());
    bar->hide(false);
    EXPECT_FALSE(bar->moving());
    EXPECT_FALSE(w.acceptsMouse);
    // Hiding also tells the page, so it does not come back still drawn in move mode.
    EXPECT_EQ(layouts().back()["moving"], false);
}

TEST_F(BarFixture, ADragThatEndsWhereItBeganStoresNothing) {
    bar->show(false);
    drag(0, 0);
    // The press did start a drag; nothing is stored because the frame did not change.
    EXPECT_EQ(desktop->window().drags, 1);
    EXPECT_FALSE(bar->moving());
    EXPECT_FALSE(defaults.object("captionsCenter"));
    EXPECT_FALSE(defaults.object("captionsScreen"));
    EXPECT_TRUE(logs.empty());
}

TEST_F(BarFixture, ADraggedBarIsPulledInsideItsScreenAndRememberedThere) {
    bar->show(false);
    // Dropped with its centre near the side screen's right edge, half of it off that screen.
    drag(3350 - (202 + 1037 / 2.0), 0);
    auto& w = desktop->window();
    auto center = defaults.object("captionsCenter");
    ASSERT_TRUE(center && center->is_array() && center->size() == 2);
    // The centre is stored as fractions of the visible area of the screen it was dropped on: (3350
    // - 1440) / 1920 across and 129.5 / 1055 up. It is the centre as dropped, before the bar is
    // pulled inside.
    EXPECT_NEAR((*center)[0].get<double>(), 1910.0 / 1920, 1e-9);
    EXPECT_NEAR((*center)[1].get<double>(), (61 + 137 / 2.0) / 1055, 1e-9);
    // The screen is remembered by name and full size, not by the visible height of 1055.
    EXPECT_EQ(defaults.string("captionsScreen"), "Side 1920x1080");
    EXPECT_EQ(w.frame_.maxX(), 3360); // pulled back inside, at the side screen's size
    EXPECT_EQ(w.frame_.width, 1382);
    ASSERT_EQ(logs.size(), 1u);
    // The log gives the screen's size and whether it is primary, but not its name.
    EXPECT_EQ(logs[0], "captions: moved (screen 1920x1080, not primary)");
    EXPECT_EQ(layouts().back()["fontSize"], 32); // the side screen's type size

    // A copy, because the release below destroys the window that `w` refers to.
    auto placed = w.frame_;
    bar->hide(false);
    desktop->advance(11);
    ASSERT_FALSE(bar->hasWindow());
    desktop->pointerAt = ScreenPoint{10, 10}; // the stored screen wins over the pointer
    bar->show(false);
    EXPECT_EQ(desktop->window().frame_, placed);
}

TEST_F(BarFixture, AnUnpluggedStoredScreenFallsBackToTheCurrentThenThePointersScreen) {
    defaults.set("captionsCenter", json::array({0.2, 0.9}));
    defaults.set("captionsScreen", "Side 1920x1080");
    bar->show(false);
    auto& w = desktop->window();
    EXPECT_EQ(w.frame_, CaptionsPlacement::frame({1440, 0, 1920, 1055}, ScreenPoint{0.2, 0.9}));

    // The side screen goes: the bar stays on its current screen, in the default place there.
    desktop->screenList.pop_back();
    // Index 0 is the built-in screen, the only one left. The stored centre belongs to the side
    // screen, so it is not applied here.
    w.screen = 0;
    desktop->screensChanged();
    EXPECT_EQ(w.frame_, (ScreenRect{202, 61, 1037, 137}));

    // With no current screen it goes under the pointer, again in the default place.
    desktop->screenList = {{"Other", {0, 0, 800, 600}, {0, 0, 800, 575}}};
    w.screen.reset();
    desktop->screensChanged();
    // The pointer at (700, 400) lies on this screen, and the bar is centred on it: 80 + 640 + 80 =
    // 800.
    EXPECT_EQ(w.frame_, (ScreenRect{80, 40, 640, 119}));

    // No screen at all: the fallback frame.
    desktop->screenList.clear();
    desktop->screensChanged();
    EXPECT_EQ(w.frame_, CaptionsPlacement::frame(CaptionsBar::fallbackVisible, std::nullopt));
}

TEST_F(BarFixture, ResetForgetsThePositionAndReplacesAShownBar) {
    bar->show(false);
    // Moves the centre up to 429.5, still on the built-in screen, so there is a stored position to
    // forget.
    drag(0, 300);
    ASSERT_TRUE(defaults.object("captionsCenter"));
    bar->resetPosition();
    EXPECT_FALSE(defaults.object("captionsCenter"));
    EXPECT_FALSE(defaults.object("captionsScreen"));
    EXPECT_EQ(desktop->window().frame_, (ScreenRect{202, 61, 1037, 137}));
}

TEST(ScreenFlip, ConvertsBothWaysAroundThePrimaryLowerEdge) {
    // Primary 1440x900 at GDK (0, 0); a monitor above it at GDK (0, -1080).
    ScreenFlip flip{900};
    EXPECT_EQ(flip.toScreen(0, 0, 1440, 900), (ScreenRect{0, 0, 1440, 900}));
    // The lower edge decides: 900 - (-1080 + 1080) = 900, so the upper monitor starts where the
    // primary ends.
    EXPECT_EQ(flip.toScreen(0, -1080, 1920, 1080), (ScreenRect{0, 900, 1920, 1080}));
    EXPECT_EQ(flip.toScreen(100, 850), (ScreenPoint{100, 50}));
    ScreenRect bar{202, 61, 1037, 137};
    auto corner = flip.toGdk(bar);
    // GDK places a window by its upper left corner, so the height is subtracted as well: 900 - 61
    // - 137 = 702.
    EXPECT_EQ(corner, (ScreenPoint{202, 900 - 61 - 137}));
    EXPECT_EQ(flip.toScreen(corner.x, corner.y, bar.width, bar.height), bar);
}

} // namespace
