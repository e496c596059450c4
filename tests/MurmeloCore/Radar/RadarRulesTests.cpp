/*
 * Pins four small rules around the radar: which mode applies, when it runs and may offer, when its
 * introduction is due, and where its callout is placed. Each answer depends only on the values
 * passed in or set on the object, so the tests are mostly tables of inputs and expected results.
 */
#include "MurmeloCore/Radar/CalloutPlacement.h"
#include "MurmeloCore/Radar/RadarGate.h"
#include "MurmeloCore/Radar/RadarIntro.h"
#include "MurmeloCore/Radar/RadarMode.h"

#include <gtest/gtest.h>

using namespace murmelo;

TEST(RadarMode, OverrideOnlyWhenItNamesAModeIgnoringCase) {
    EXPECT_EQ(allCases<RadarMode>(), (std::array{RadarMode::listeners, RadarMode::polling, RadarMode::off}));
    struct Case {
        std::optional<std::string_view> override;
        RadarMode mode;
    };
    // Apart from case the whole text must match. A prefix such as "poll" or a stray space makes
    // the override count as absent.
    for (const Case& c : std::initializer_list<Case>{
             {std::nullopt, RadarMode::listeners},
             {"listeners", RadarMode::listeners},
             {"polling", RadarMode::polling},
             {"Polling", RadarMode::polling},
             {"off", RadarMode::off},
             {"OFF", RadarMode::off},
             {"poll", RadarMode::listeners},
             {"on", RadarMode::listeners},
             {" off", RadarMode::listeners},
             {"off ", RadarMode::listeners},
             {"", RadarMode::listeners},
         }) {
        EXPECT_EQ(resolveRadarMode(RadarMode::listeners, c.override), c.mode) << c.override.value_or("(none)");
    }
    // The table above always falls back to listeners. These two lines show that the fallback is
    // the mode passed in, not a fixed one.
    EXPECT_EQ(resolveRadarMode(RadarMode::polling, "nonsense"), RadarMode::polling);
    EXPECT_EQ(resolveRadarMode(RadarMode::polling, std::nullopt), RadarMode::polling);
}

TEST(RadarGate, RunsAndOffers) {
    const RadarGate fresh;
    EXPECT_FALSE(fresh.runs());
    EXPECT_FALSE(fresh.canOffer());

    RadarGate on;
    on.radarOn = true;
    EXPECT_FALSE(on.runs()); // the model is not ready yet
    on.modelReady = true;
    EXPECT_TRUE(on.runs());
    EXPECT_TRUE(on.canOffer());
    EXPECT_NE(on, fresh);

    // Each of these alone stops offers while the radar keeps running.
    for (bool RadarGate::*flip : {&RadarGate::idle, &RadarGate::screenLocked, &RadarGate::screensAsleep,
                                  &RadarGate::sessionActive, &RadarGate::requestOpen}) {
        // Starts from the working gate each time, so one flag alone is responsible for the result.
        RadarGate gate = on;
        // Toggles rather than sets, so the loop need not know which value of a flag lets offers
        // through.
        gate.*flip = !(gate.*flip);
        EXPECT_TRUE(gate.runs());
        EXPECT_FALSE(gate.canOffer());
        // Also shows that the comparison covers this flag; a change in a flag left out of it would
        // go unnoticed.
        EXPECT_NE(gate, on);
    }
    RadarGate off = on;
    off.radarOn = false;
    EXPECT_FALSE(off.runs());
    EXPECT_FALSE(off.canOffer());
}

// All conditions must hold together. Each row that is not due differs in one value from a case
// that would be, so a failure points to the condition that broke. The limit itself counts: 120 is
// due, 119.9 is not.
TEST(RadarIntro, DueOnlyAfterTwoMinutesOfAHandStartedCall) {
    struct Case {
        std::optional<std::string_view> origin;
        std::optional<std::string_view> appId;
        double liveSeconds;
        // Rows fill these by position, and four bools in a row give no compile error when swapped.
        bool introDone, radarOn, modelReady;
        bool due;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"popover", "us.zoom.xos", 120, false, false, true, true},
             {"popover", "us.zoom.xos", 119.9, false, false, true, false},
             {"popover", "com.google.Chrome", 3600, false, false, true, true},
             {"popover", "zoom", 120, false, false, true, true}, // Zoom by its Linux id
             {"radar", "us.zoom.xos", 300, false, false, true, false},
             {"url", "us.zoom.xos", 300, false, false, true, false},
             {"intent", "us.zoom.xos", 300, false, false, true, false},
             {std::nullopt, "us.zoom.xos", 300, false, false, true, false},
             {"Popover", "us.zoom.xos", 300, false, false, true, false},
             {"popover", "system", 300, false, false, true, false},
             {"popover", "org.example.Player", 300, false, false, true, false},
             {"popover", std::nullopt, 300, false, false, true, false},
             {"popover", "us.zoom.xos", 300, true, false, true, false},
             {"popover", "us.zoom.xos", 300, false, true, true, false},
             {"popover", "us.zoom.xos", 300, false, false, false, false},
         }) {
        EXPECT_EQ(RadarIntro::due(c.origin, c.appId, c.liveSeconds, c.introDone, c.radarOn, c.modelReady), c.due)
            << c.origin.value_or("-") << " " << c.appId.value_or("-") << " " << c.liveSeconds;
    }
}

// The callout is 300 wide and its nub sits 230 from its left edge: centre 1000 gives x 770. The
// vertical value is the screen's y plus height minus 4, so 875 gives 871 and 100 + 700 gives 796.
// The icon's own y plays no part, as the row with an icon at 500 shows: 600 - 4 is 596.
TEST(CalloutPlacement, UnderTheTrayItem) {
    const ScreenRect screen{0, 0, 1440, 875};
    const ScreenRect main{0, 0, 1920, 1055};
    auto icon = [](double centre) { return ScreenRect{centre - 12, 875, 24, 24}; };
    struct Case {
        const char* what;
        std::optional<ScreenRect> icon;
        std::optional<ScreenRect> iconScreen;
        CalloutPlacement placed;
    };
    // The callout keeps 8 points from the sides. Centre 1430 would give x 1200, but 1440 - 300 - 8
    // allows 1132; the nub would be at 298 and is held at 282. Centre 10 gives x 8 and a nub held
    // at 18. On a screen too narrow for both margins the left one wins. If the icon frame or its
    // screen is missing, the callout goes to the right end of the main screen without a nub: 1920
    // - 308 is 1612.
    for (const Case& c : std::initializer_list<Case>{
             {"nub 70 points from the right edge", icon(1000), screen, {770, 871, 230}},
             {"near the right edge", icon(1430), screen, {1132, 871, 282}},
             {"near the left edge", icon(10), screen, {8, 871, 18}},
             {"fractions rounded away from zero", icon(1000.5), screen, {771, 871, 230}},
             {"narrower than 316 points", ScreenRect{100, 500, 24, 24}, ScreenRect{0, 0, 300, 600},
              {8, 596, 104}},
             {"a second screen to the right", icon(2000), ScreenRect{1440, 100, 1280, 700}, {1770, 796, 230}},
             {"no icon frame", std::nullopt, screen, {1612, 1051, std::nullopt}},
             {"no icon screen", icon(1000), std::nullopt, {1612, 1051, std::nullopt}},
         }) {
        EXPECT_EQ(CalloutPlacement::place(c.icon, c.iconScreen, main), c.placed) << c.what;
    }
}
