/*
 * Renders the menu bar glyph with cairo and checks sizes, single pixels, the alpha-only rule and
 * the shortened ticker text. An image carries two bitmaps, the first at 1× and the second at 2×,
 * so pixel positions in the second are doubled. The last test writes the whole set of glyphs as
 * PNG files and reads them back.
 */
#include "Murmelo/Shell/MenuBarIcon.h"
#include "support/ScratchFolder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace murmelo::shell;
using testsupport::ScratchFolder;
using Kind = GlyphFrame::Kind;

namespace {

// An ARGB32 pixel is one 32-bit word with alpha in the top eight bits. The stride counts bytes and
// may exceed four times the width, so the row is added before the cast and `x` after it.
uint32_t alphaAt(const GlyphBitmap& bitmap, int x, int y) {
    auto* data = cairo_image_surface_get_data(bitmap.surface.get());
    int stride = cairo_image_surface_get_stride(bitmap.surface.get());
    return reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24;
}

} // namespace

TEST(MenuBarIcon, SizesWithAndWithoutTicker) {
    // No ticker and an empty one must give the same square image.
    for (auto ticker : {std::optional<std::string>{}, std::optional<std::string>("")}) {
        auto image = MenuBarIcon::image({}, ticker);
        EXPECT_EQ(image.width, 18);
        ASSERT_EQ(image.bitmaps.size(), 2u);
        EXPECT_EQ(image.bitmaps[0].pixelWidth(), 18);
        EXPECT_EQ(image.bitmaps[1].pixelWidth(), 36);
        EXPECT_EQ(image.bitmaps[1].pixelHeight(), 36);
    }
    auto image = MenuBarIcon::image({Kind::moving, 0.5, {}}, std::string("a"));
    // A single letter already takes 132, so the width does not shrink to fit the text.
    EXPECT_EQ(image.width, 132);
    EXPECT_EQ(image.bitmaps[0].pixelWidth(), 132);
    EXPECT_EQ(image.bitmaps[1].pixelWidth(), 264);
    EXPECT_EQ(image.bitmaps[1].pixelHeight(), 36);
    EXPECT_EQ(image.description, "Murmelo");
    for (const auto& bitmap : image.bitmaps) EXPECT_TRUE(MenuBarIcon::alphaOnly(bitmap.surface.get()));
}

TEST(MenuBarIcon, PixelsOfTheMark) {
    auto idle = MenuBarIcon::image({}, std::nullopt);
    const auto& one = idle.bitmaps[0];
    // Top line 2,3 14×2: its middle is solid, the pixel above it empty; the nub is a hole in the bar.
    EXPECT_EQ(alphaAt(one, 8, 3), 255u);
    EXPECT_EQ(alphaAt(one, 8, 2), 0u);
    EXPECT_EQ(alphaAt(one, 10, 8), 255u); // bar
    EXPECT_EQ(alphaAt(one, 3, 8), 0u);    // nub hole (2..6, 8..10)
    // The bottom line at 0.55.
    EXPECT_NEAR(alphaAt(one, 6, 13), 0.55 * 255, 1.5);

    // The still frame's dot: 2×2 pixels square at 1×, a round disc at 2×.
    auto still = MenuBarIcon::image({Kind::still, 0, {}}, std::nullopt);
    const auto& s1 = still.bitmaps[0];
    for (int y : {3, 4})
        for (int x : {13, 14}) EXPECT_EQ(alphaAt(s1, x, y), 255u) << x << "," << y;
    EXPECT_EQ(alphaAt(s1, 12, 3), 0u); // the clear ring
    const auto& s2 = still.bitmaps[1];
    auto dot = LitLineMark::shapes({Kind::still, 0, {}}, 2).dot.value();
    // The shape is measured in points, so centre and radius are doubled for the 2× bitmap.
    int cx = static_cast<int>(dot.cx * 2), cy = static_cast<int>(dot.cy * 2), r = static_cast<int>(dot.r * 2);
    EXPECT_EQ(alphaAt(s2, cx, cy), 255u);
    // The corner is about 1.41 radii from the centre and so outside the disc. A square dot like
    // the one at 1× would fill it.
    EXPECT_LT(alphaAt(s2, cx - r, cy - r), 128u); // the corner of a circle's square stays clear
}

TEST(MenuBarIcon, ColourIsNoTemplate) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4));
    cairo_t* cr = cairo_create(surface.get());
    // Black at half opacity has no colour in any channel, only alpha, so it still passes.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_paint(cr);
    EXPECT_TRUE(MenuBarIcon::alphaOnly(surface.get()));
    cairo_set_source_rgb(cr, 1, 0, 0);
    // One red pixel out of sixteen is enough to fail the check.
    cairo_rectangle(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    EXPECT_FALSE(MenuBarIcon::alphaOnly(surface.get()));
}

TEST(MenuBarIcon, TickerTextIsCutFromTheFront) {
    EXPECT_EQ(MenuBarIcon::tickerText("short"), "short");
    auto cut = MenuBarIcon::tickerText("a long sentence that never fits into one hundred and eight points of ticker");
    // The ellipsis stands at the very start and the last word survives: the newest words are the
    // ones kept.
    EXPECT_EQ(cut.rfind("\u2026", 0), 0u);
    EXPECT_NE(cut.find("ticker"), std::string::npos);
}

TEST(MenuBarIcon, GlyphSheet) {
    ScratchFolder folder;
    auto sheet = folder / "sheet";
    EXPECT_TRUE(MenuBarIcon::writeSheet(sheet.string()));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sheet)) {
        ++files;
        Surface png(cairo_image_surface_create_from_png(entry.path().c_str()));
        ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS) << entry.path();
        auto name = entry.path().filename().string();
        // The 1× files are only opened; sizes are compared for the 2× ones, 276 wide with a ticker
        // and 48 without.
        if (name.find("@2x") == std::string::npos) continue;
        int expected = name.rfind("mac-glyph-ticker", 0) == 0 ? 276 : 48;
        EXPECT_EQ(cairo_image_surface_get_width(png.get()), expected) << name;
        EXPECT_EQ(cairo_image_surface_get_height(png.get()), 48) << name;
    }
    // Changes whenever a variant is added to the sheet or taken from it.
    EXPECT_EQ(files, 52);
    EXPECT_TRUE(std::filesystem::exists(sheet / "mac-glyph-ticker-ru-dark@2x.png"));

    // A folder that cannot be made: under a regular file.
    ScratchFolder::write(folder / "file", "x");
    EXPECT_FALSE(MenuBarIcon::writeSheet((folder / "file/sheet").string()));
}
