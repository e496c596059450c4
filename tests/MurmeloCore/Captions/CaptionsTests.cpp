/*
 * Checks the geometry of the captions bar, the counter behind its hint and the rules for showing
 * or hiding it, mostly through tables of inputs and exact results. In the placement part the
 * visible height sets the font size, the font size sets the bar height, and frame() combines that
 * size with an optional stored centre; center() goes back from a frame to shares of the screen.
 * The functions under test are static and get their whole input as arguments, so no setup is
 * needed.
 */
#include "MurmeloCore/Captions/CaptionsHints.h"
#include "MurmeloCore/Captions/CaptionsPlacement.h"
#include "MurmeloCore/Captions/CaptionsRules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <ostream>

namespace murmelo {
// Sits in namespace murmelo so that GoogleTest finds it by argument-dependent lookup and prints
// the four numbers when a comparison fails.
void PrintTo(const ScreenRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
void PrintTo(const ScreenPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
} // namespace murmelo

using namespace murmelo;
using nlohmann::json;

namespace {
// Serves only as input. NaN is unequal even to itself, so as an expected value it could not match.
constexpr double notNumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();
// Puts the origin at zero, for cases where only the size of the screen matters.
ScreenRect visible(double width, double height) { return {0, 0, width, height}; }
} // namespace

// The results fit 3 percent of the height, rounded and kept within 22 to 38: 850 gives 25.5 and so
// 26, 1400 gives 42 and so 38. Zero, negative and NaN heights fall back to 22.
TEST(CaptionsPlacement, FontSizeByVisibleHeight) {
    for (auto [height, font] : std::initializer_list<std::pair<double, double>>{
             {600, 22}, {733, 22}, {734, 22}, {850, 26}, {900, 27}, {1000, 30}, {1266, 38}, {1400, 38},
             {0, 22}, {-50, 22}, {notNumber, 22}}) {
        EXPECT_EQ(CaptionsPlacement::fontSize(visible(1440, height)), font) << height;
    }
}

TEST(CaptionsPlacement, BarHeightByFontSize) {
    // One entry per font size from 22 to 38, so the loop bounds and the index below must change
    // together with this table.
    const double heights[] = {119, 123, 128, 132, 137, 142, 146, 151, 156, 160, 165, 170, 174, 179, 184, 188, 193};
    for (int font = 22; font <= 38; ++font) {
        // Works backwards from the font size to a screen height that produces it. The assertion
        // after it stops the test if rounding lands on another size, since the height would then
        // be compared with the wrong entry.
        const ScreenRect screen = visible(1440, font / CaptionsPlacement::fontShare);
        ASSERT_EQ(CaptionsPlacement::fontSize(screen), font);
        EXPECT_EQ(CaptionsPlacement::size(screen).height, heights[font - 22]) << font;
    }
}

// The widths fit 72 percent of the screen, raised to 640 points but never beyond the screen less
// 32 points on each side. At 1440 that is 1036.8, so 1037; at 700 the margins leave 636; at 60
// nothing is left and the width is 0, not negative.
TEST(CaptionsPlacement, Frames) {
    struct Case {
        const char* what;
        ScreenRect visible;
        // Shares of the visible area, not points. Without a value the bar is centred sideways and
        // starts about 7 percent above the lower edge: 875 gives 61.25, so 61.
        std::optional<ScreenPoint> center;
        ScreenRect frame;
    };
    // The stored centre row traced: 25 + 0.2 * 875 = 200, less half of 137 is 131.5, which rounds
    // to 132. An infinite share means the middle and is not clamped to 1.
    for (const Case& c : std::initializer_list<Case>{
             {"1440 x 875", visible(1440, 875), std::nullopt, {202, 61, 1037, 137}},
             {"1512 x 944", visible(1512, 944), std::nullopt, {212, 66, 1089, 146}},
             {"1920 x 1055", visible(1920, 1055), std::nullopt, {269, 74, 1382, 165}},
             {"the 640-point width holds", visible(800, 575), std::nullopt, {80, 40, 640, 119}},
             {"side margins win over 640 points", visible(700, 600), std::nullopt, {32, 42, 636, 119}},
             {"narrower than the margins", visible(60, 600), std::nullopt, {30, 42, 0, 119}},
             {"stored centre", {0, 25, 1440, 875}, ScreenPoint{0.5, 0.2}, {202, 132, 1037, 137}},
             {"stored corner, second screen", {1440, 0, 1920, 1055}, ScreenPoint{1, 1}, {1978, 890, 1382, 165}},
             {"shares outside 0...1 are clamped", {1440, 0, 1920, 1055}, ScreenPoint{-3, 7}, {1440, 890, 1382, 165}},
             {"a non-finite share is the middle", visible(1440, 875), ScreenPoint{notNumber, infinite},
              {202, 369, 1037, 137}},
             {"no height: the lower edge wins", {10, 20, 1440, 0}, std::nullopt, {212, 20, 1037, 119}},
         }) {
        EXPECT_EQ(CaptionsPlacement::frame(c.visible, c.center), c.frame) << c.what;
    }
}

TEST(CaptionsPlacement, ClampAndCenter) {
    const ScreenRect screen{100, 50, 1000, 800};
    // Moved inside without rounding; a bar larger than the screen keeps the left and lower edges.
    EXPECT_EQ(CaptionsPlacement::clamp({1050.25, -10.5, 100, 40}, screen), (ScreenRect{1000, 50, 100, 40}));
    // A bar already inside comes back untouched, halves included.
    EXPECT_EQ(CaptionsPlacement::clamp({300.5, 400.5, 100, 40}, screen), (ScreenRect{300.5, 400.5, 100, 40}));
    EXPECT_EQ(CaptionsPlacement::clamp({300, 400, 1200, 900}, screen), (ScreenRect{100, 50, 1200, 900}));

    EXPECT_EQ(CaptionsPlacement::center({550, 450, 100, 0}, screen), (ScreenPoint{0.5, 0.5}));
    // Worked through: (350 + 50 - 100) / 1000 = 0.3 and (90 + 10 - 50) / 800 = 0.0625. The origin
    // of the screen has to be subtracted first.
    EXPECT_EQ(CaptionsPlacement::center({350, 90, 100, 20}, screen), (ScreenPoint{0.3, 0.0625}));
    EXPECT_EQ(CaptionsPlacement::center({-500, 2000, 100, 20}, screen), (ScreenPoint{0, 1}));
    // A screen without width or height cannot be divided by, and both axes then become 0.5, even
    // the one whose size is usable.
    EXPECT_EQ(CaptionsPlacement::center({300, 400, 100, 20}, {0, 0, 0, 800}), (ScreenPoint{0.5, 0.5}));
    EXPECT_EQ(CaptionsPlacement::center({300, 400, 100, 20}, {0, 0, 800, -1}), (ScreenPoint{0.5, 0.5}));
    // A non-finite coordinate resets only its own axis: y is still (410 - 50) / 800 = 0.45.
    EXPECT_EQ(CaptionsPlacement::center({notNumber, 400, 100, 20}, screen), (ScreenPoint{0.5, 0.45}));

    // A stored position comes back where it was.
    const ScreenRect bar = CaptionsPlacement::frame(screen, ScreenPoint{0.25, 0.75});
    const ScreenPoint back = CaptionsPlacement::center(bar, screen);
    // Compares frames, not shares. The bar is 720 wide, so a centre at 0.25 would start at -10 and
    // is pushed to the left edge at 100; back.x is therefore 0.36, yet it leads to the same frame.
    EXPECT_EQ(CaptionsPlacement::frame(screen, back), bar);
}

// Numbers outside 0 to 1 are clamped, but one unusable element discards the whole pair. NaN and
// infinity are refused here, whereas frame() turns them into the middle, and true is not accepted
// as 1.
TEST(CaptionsPlacement, StoredCenter) {
    using Raw = std::optional<json>;
    struct Case {
        const char* what;
        // No value stands for a setting that is absent, which differs from a JSON null.
        Raw raw;
        std::optional<ScreenPoint> center;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"two numbers", json::array({0.3, 1.7}), ScreenPoint{0.3, 1}},
             {"integers", json::array({0, -2}), ScreenPoint{0, 0}},
             {"one number", json::array({0.3}), std::nullopt},
             {"three numbers", json::array({0.3, 0.4, 0.5}), std::nullopt},
             {"a text element", json::array({0.3, "0.4"}), std::nullopt},
             {"a bool element", json::array({0.3, true}), std::nullopt},
             {"a null element", json::array({0.3, nullptr}), std::nullopt},
             {"NaN", json::array({notNumber, 0.5}), std::nullopt},
             {"infinity", json::array({0.5, -infinite}), std::nullopt},
             {"an object", json{{"x", 0.3}, {"y", 0.4}}, std::nullopt},
             {"a number", json(0.3), std::nullopt},
             {"no value", std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(CaptionsPlacement::storedCenter(c.raw), c.center) << c.what;
    }
}

// Sizes are rounded to whole points: 1511.5 becomes 1512 and 981.4 becomes 981. An empty name
// still leaves its separating space in the key.
TEST(CaptionsPlacement, ScreenKeyAndLogLine) {
    EXPECT_EQ(CaptionsPlacement::screenKey("DELL U2720Q", {2560, 1440}), "DELL U2720Q 2560x1440");
    EXPECT_EQ(CaptionsPlacement::screenKey("Built-in", {1511.5, 981.4}), "Built-in 1512x981");
    EXPECT_EQ(CaptionsPlacement::screenKey("", {800, 600}), " 800x600");
    EXPECT_EQ(CaptionsPlacement::movedLogLine({1512, 982}, true), "captions: moved (screen 1512x982, primary)");
    EXPECT_EQ(CaptionsPlacement::movedLogLine({1920.4, 1080}, false), "captions: moved (screen 1920x1080, not primary)");
}

// The hint is given while the count is below 3, and the count to store next stops at 3. Negative
// counts are treated as 0, so -4 leads to 1. The two extreme values guard against overflow when
// adding one.
TEST(CaptionsHints, Take) {
    for (auto [count, hint, next] : std::initializer_list<std::tuple<std::int64_t, bool, std::int64_t>>{
             {0, true, 1}, {1, true, 2}, {2, true, 3}, {3, false, 3}, {7, false, 3}, {-4, true, 1},
             {std::numeric_limits<std::int64_t>::min(), true, 1}, {std::numeric_limits<std::int64_t>::max(), false, 3}}) {
        EXPECT_EQ(CaptionsHints::take(count), (CaptionsHints::Take{hint, next})) << count;
    }
}

// State names match exactly, so "Live" and the empty string count as inactive, just like "idle".
TEST(CaptionsRules, ActiveStatesAndActions) {
    for (auto [state, active] : std::initializer_list<std::pair<const char*, bool>>{
             {"idle", false}, {"starting", true}, {"live", true}, {"stopping", false}, {"Live", false}, {"", false}}) {
        EXPECT_EQ(CaptionsRules::active(state), active) << state;
        EXPECT_EQ(CaptionsRules::holdsHotkey(state), active) << state;
    }
    using A = CaptionsRules::Action;
    struct Case {
        bool shown, active, enabled;
        A action;
    };
    // Covers all eight combinations. Being active and enabled shows the bar even if it is already
    // shown. When activity ends, an enabled bar is held before hiding, while a disabled one hides
    // at once; a bar that is not shown needs no hiding.
    for (const Case& c : std::initializer_list<Case>{
             {true, true, true, A::show},
             {false, true, true, A::show},
             {true, true, false, A::hide},
             {true, false, false, A::hide},
             {true, false, true, A::holdThenHide},
             {false, true, false, A::none},
             {false, false, false, A::none},
             {false, false, true, A::none},
         }) {
        EXPECT_EQ(CaptionsRules::action(c.shown, c.active, c.enabled), c.action)
            << c.shown << c.active << c.enabled;
    }
}
