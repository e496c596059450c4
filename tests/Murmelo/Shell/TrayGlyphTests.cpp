// The tray's icon files: one name per frame and shade, the dark-theme rule, the white variant's
// pixels, and the animator handing frames (not images) to an owner that keeps its own.
#include "Murmelo/Shell/GlyphAnimator.h"

#include "support/FakeMainLoop.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <set>

using namespace murmelo::shell;
using namespace std::chrono_literals;
using Kind = GlyphFrame::Kind;

TEST(TrayGlyph, IconNameSaysShadeKindPulseAndStep) {
    struct Case {
        GlyphFrame frame;
        bool dark;
        const char* name;
    };
    const Case cases[] = {
        {{Kind::idle, 0, {}}, false, "murmelo-light-idle"},
        {{Kind::idle, 0, 2}, true, "murmelo-dark-idle-t2"},
        {{Kind::still, 0, {}}, false, "murmelo-light-still"},
        {{Kind::moving, 0, {}}, false, "murmelo-light-moving-p0"},
        {{Kind::moving, 0.5, 0}, false, "murmelo-light-moving-p8-t0"},
        {{Kind::moving, 1, 4}, true, "murmelo-dark-moving-p16-t4"},
        {{Kind::moving, 0.0625, {}}, true, "murmelo-dark-moving-p1"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrayGlyph::iconName(c.frame, c.dark), c.name);

    // Every frame the model can make has a name of its own: 3 kinds, 17 pulses, 6 typing states.
    std::set<std::string> names;
    for (bool dark : {false, true}) {
        for (int step = -1; step < GlyphModel::typeSteps; ++step) {
            std::optional<int64_t> typeStep = step < 0 ? std::nullopt : std::optional<int64_t>(step);
            names.insert(TrayGlyph::iconName({Kind::idle, 0, typeStep}, dark));
            for (int p = 0; p <= GlyphModel::steps; ++p) names.insert(TrayGlyph::iconName({Kind::moving, p * 0.0625, typeStep}, dark));
        }
        names.insert(TrayGlyph::iconName({Kind::still, 0, {}}, dark));
    }
    EXPECT_EQ(names.size(), 2u * (6 + 17 * 6 + 1));
}

TEST(TrayGlyph, DarkTheme) {
    struct Case {
        const char* theme;
        bool preferDark;
        bool dark;
    };
    const Case cases[] = {
        {"Adwaita", false, false},   {"Adwaita-dark", false, true}, {"Yaru-Dark", false, true},
        {"Adwaita:dark", false, true}, {"Adwaita", true, true},       {"Darkness", false, false},
        {"", false, false},          {"dark", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(TrayGlyph::darkTheme(c.theme, c.preferDark), c.dark) << c.theme << " " << c.preferDark;
}

TEST(TrayGlyph, TintedKeepsTheAlphaInAnotherGrey) {
    auto image = MenuBarIcon::image({Kind::moving, 0.5, 2}, std::nullopt);
    for (const auto& bitmap : image.bitmaps) {
        auto white = MenuBarIcon::tinted(bitmap, 1);
        cairo_surface_t* black = bitmap.surface.get();
        ASSERT_EQ(cairo_image_surface_get_width(white.get()), bitmap.pixelWidth());
        ASSERT_EQ(cairo_image_surface_get_height(white.get()), bitmap.pixelHeight());
        int inked = 0;
        for (int y = 0; y < bitmap.pixelHeight(); ++y)
            for (int x = 0; x < bitmap.pixelWidth(); ++x) {
                auto at = [&](cairo_surface_t* s) {
                    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x];
                };
                uint32_t b = at(black), w = at(white.get());
                ASSERT_EQ(w >> 24, b >> 24) << x << "," << y;
                // Premultiplied white: every channel equals the alpha.
                ASSERT_EQ((w >> 16) & 0xff, w >> 24);
                ASSERT_EQ(w & 0xff, w >> 24);
                inked += (w >> 24) ? 1 : 0;
            }
        EXPECT_GT(inked, 0);
    }
}

TEST(TrayGlyph, AnimatorHandsFramesToAnOwnerThatDrawsThemItself) {
    testsupport::FakeMainExecutor loop;
    std::vector<GlyphFrame> shown;
    GlyphAnimator animator(loop, GlyphAnimator::Show([&](const GlyphFrame& frame, const std::optional<std::string>&) { shown.push_back(frame); }),
                           [] { return true; });
    animator.setLive(true);
    animator.finalRow();
    loop.advance(1s);
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown.front(), (GlyphFrame{Kind::moving, 0, {}}));
    EXPECT_EQ(shown[1].typeStep, 0);
    EXPECT_EQ(shown.back(), (GlyphFrame{Kind::moving, 0, {}}));
}

// Pango's font map keeps fontconfig's caches for the life of the process (the ticker's widths and
// drawing in this program): not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
