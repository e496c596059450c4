/*
 * Checks how a glyph's shapes are placed and how its animation state changes. The geometry tests
 * turn a frame into design shapes with litLine and fit those to the pixel grid with layout. The
 * model tests drive a GlyphModel through calls that return whether they had an effect, then read
 * the resulting frame. The main model object is carried through the whole test, so each step
 * starts from the state the earlier ones left and the order matters.
 */
#include "MurmeloCore/Shell/Glyph.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace murmelo::shell;
using Kind = GlyphFrame::Kind;

namespace {

// The corner radius r is not compared here, so a test that depends on it has to check it
// separately.
void expectBox(const GlyphBox& box, std::array<double, 4> xywh, const char* what) {
    EXPECT_DOUBLE_EQ(box.x, xywh[0]) << what;
    EXPECT_DOUBLE_EQ(box.y, xywh[1]) << what;
    EXPECT_DOUBLE_EQ(box.w, xywh[2]) << what;
    EXPECT_DOUBLE_EQ(box.h, xywh[3]) << what;
}

} // namespace

TEST(GlyphGeometry, OffsetsComeFromTheFormulas) {
    // The comparison is exact, without the small tolerance of EXPECT_DOUBLE_EQ, so even reordering
    // the arithmetic behind a constant can fail it through rounding.
    EXPECT_EQ(GlyphGeometry::offsetX, -1.6666666666666665);
    EXPECT_EQ(GlyphGeometry::offsetY, -1.666666666666666);
}

TEST(GlyphGeometry, WorkedValues) {
    struct Case {
        GlyphFrame frame;
        double c;
        std::array<double, 4> line1, bar, nub, line3;
    };
    // The sizes fit a scale of one sixth followed by rounding to device pixels. A pulse of 0.5
    // lies halfway between bar widths 56 and 96, so 76 / 6 = 12.67 points; at two pixels per point
    // that is 25.33 pixels, rounded to 25, which is 12.5 points.
    const Case cases[] = {
        {{Kind::idle, 0, {}}, 1, {2, 3, 14, 2}, {1, 7, 16, 4}, {2, 8, 4, 2}, {2, 13, 9, 2}},
        {{Kind::idle, 0, {}}, 2, {2.5, 2.5, 13, 2}, {1, 6.5, 16, 5}, {2.5, 8, 4, 2}, {2.5, 13.5, 8.5, 2}},
        {{Kind::still, 0, {}}, 1, {2, 3, 10, 2}, {1, 7, 16, 4}, {2, 8, 4, 2}, {2, 13, 9, 2}},
        {{Kind::moving, 0, {}}, 1, {2, 3, 14, 2}, {1, 7, 9, 4}, {2, 8, 4, 2}, {2, 13, 4, 2}},
        {{Kind::moving, 0.5, 0}, 2, {2.5, 2.5, 13, 2}, {1, 6.5, 12.5, 5}, {2.5, 8, 4, 2}, {2.5, 13.5, 2, 2}},
        // Below one pixel per point counts as one.
        {{Kind::idle, 0, {}}, 0.5, {2, 3, 14, 2}, {1, 7, 16, 4}, {2, 8, 4, 2}, {2, 13, 9, 2}},
        {{Kind::idle, 0, {}}, NAN, {2, 3, 14, 2}, {1, 7, 16, 4}, {2, 8, 4, 2}, {2, 13, 9, 2}},
    };
    for (const auto& c : cases) {
        auto s = GlyphGeometry::layout(GlyphGeometry::litLine(c.frame), c.c);
        expectBox(s.line1, c.line1, "line1");
        expectBox(s.bar, c.bar, "bar");
        expectBox(s.nub, c.nub, "nub");
        expectBox(s.line3, c.line3, "line3");
    }
    auto still = GlyphGeometry::layout(GlyphGeometry::litLine({Kind::still, 0, {}}), 1);
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(still.dot);
    EXPECT_EQ(*still.dot, (GlyphDot{14, 4, 1, 0.5}));
    EXPECT_FALSE(still.caret);
    auto typing = GlyphGeometry::layout(GlyphGeometry::litLine({Kind::moving, 0.5, 0}), 2);
    ASSERT_TRUE(typing.caret);
    expectBox(*typing.caret, {5, 13.5, 1, 2}, "caret");
    EXPECT_DOUBLE_EQ(typing.caret->r, 0.5);
}

TEST(GlyphGeometry, FramesToDesignShapes) {
    // A still frame with a type step shows no caret; a moving pulse is clamped, NaN counts as 0.
    EXPECT_FALSE(GlyphGeometry::litLine({Kind::still, 0, 3}).caret);
    // Pulse 7 is held to 1 and gives the widest bar; NaN gives the same 56 as a pulse of 0.
    EXPECT_EQ(GlyphGeometry::litLine({Kind::moving, 7, {}}).bar.w, 96);
    EXPECT_EQ(GlyphGeometry::litLine({Kind::moving, NAN, {}}).bar.w, 56);
    EXPECT_EQ(GlyphGeometry::litLine({Kind::moving, -1, {}}).line3.w, 24);
    // Step 9 lies past the end of the typing animation: the line has its full width and the caret
    // is still drawn after it.
    auto typed = GlyphGeometry::litLine({Kind::idle, 0, 9});
    EXPECT_EQ(typed.line3.w, 52);
    EXPECT_EQ(typed.caret, (GlyphBox{80, 90, 5, 12, 2.5}));
    // A box thinner than a pixel after snapping keeps one pixel.
    GlyphShapes thin = GlyphGeometry::litLine({});
    thin.nub = GlyphBox{30, 60, 0.1, 0.1};
    auto placed = GlyphGeometry::layout(thin, 1);
    EXPECT_EQ(placed.nub.w, 1);
    EXPECT_EQ(placed.nub.h, 1);
}

TEST(GlyphModel, StatesLevelsAndTyping) {
    GlyphModel m;
    EXPECT_EQ(m.frame(), GlyphFrame::idleFrame());
    EXPECT_FALSE(m.level(1, 1));
    EXPECT_TRUE(m.set(true, true));
    EXPECT_FALSE(m.set(true, true));

    EXPECT_TRUE(m.level(1, 0));
    // A rising level closes 0.6 of the gap: 0 + 0.6 * 1. The pulse is then rounded to sixteenths:
    // 0.6 * 16 = 9.6, so 10 / 16 = 0.625.
    EXPECT_DOUBLE_EQ(m.smoothed(), 0.6);
    EXPECT_EQ(m.frame().pulse, 0.625);
    EXPECT_TRUE(m.level(0, 0));
    // A falling level closes only a quarter of the gap: 0.6 - 0.25 * 0.6 = 0.45. In sixteenths
    // that is 7.2, so 7 / 16 = 0.4375.
    EXPECT_DOUBLE_EQ(m.smoothed(), 0.45);
    EXPECT_EQ(m.frame().pulse, 0.4375);
    GlyphModel n;
    n.set(true, true);
    // NaN in one level does not spoil the other: 0.6 * 0.5 = 0.3.
    n.level(NAN, 0.5);
    EXPECT_DOUBLE_EQ(n.smoothed(), 0.3);
    GlyphModel quiet;
    quiet.set(true, true);
    // Levels this low count as silence. Without that floor, smoothing 0.03 would leave 0.018
    // instead of 0.
    EXPECT_FALSE(quiet.level(0.03, 0.02));
    EXPECT_EQ(quiet.smoothed(), 0);

    EXPECT_TRUE(m.finalRow());
    EXPECT_FALSE(m.finalRow()); // a running animation is not restarted
    EXPECT_EQ(m.frame().typeStep, 0);
    // The fifth tick ends the animation yet still returns true, because the frame changed; only
    // the sixth reports that nothing is running.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(m.typeTick());
    EXPECT_FALSE(m.frame().typeStep);
    EXPECT_FALSE(m.typeTick());

    EXPECT_FALSE(m.nudge()); // moving
    EXPECT_TRUE(m.set(true, false));
    EXPECT_EQ(m.frame().kind, Kind::still);
    EXPECT_FALSE(m.nudge());
    EXPECT_TRUE(m.set(false, true));
    EXPECT_TRUE(m.nudge());
    // A repeated not-live call keeps the nudge's animation, a change of motion does not.
    EXPECT_FALSE(m.set(false, true));
    EXPECT_EQ(m.frame().typeStep, 0);
    EXPECT_TRUE(m.set(false, false));
    EXPECT_FALSE(m.frame().typeStep);
    EXPECT_FALSE(m.nudge()); // motion not allowed
}
