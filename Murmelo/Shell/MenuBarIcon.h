#pragma once
// The status item's image: the glyph of a frame, and optionally a line of live text to its right,
// drawn by hand with cairo at 1 and 2 pixels per point, black on transparent (a template that the
// tray code tints for its panel), and the glyph sheet that shows every characteristic frame on a
// light and a dark strip. Main thread, or any one thread at a time (Pango's font map is shared).
#include "MurmeloCore/Shell/Glyph.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace murmelo::shell {

// A mark that can stand in the status item: its shapes in points, snapped for a pixel density.
using MenuBarMark = GlyphShapes (*)(const GlyphFrame& frame, double pixelsPerPoint);

struct LitLineMark {
    static GlyphShapes shapes(const GlyphFrame& frame, double pixelsPerPoint);
};

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const;
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// One hand-drawn bitmap of the image (premultiplied ARGB32).
struct GlyphBitmap {
    int scale = 1;
    Surface surface;
    int pixelWidth() const;
    int pixelHeight() const;
};

struct MenuBarImage {
    double width = 0;  // points
    double height = 0; // points
    std::vector<GlyphBitmap> bitmaps; // 1× then 2×
    std::string description = "Murmelo";
};

namespace MenuBarIcon {
constexpr double tickerSlot = 114;
constexpr double tickerInset = 4;
constexpr double tickerTextWidth = 108;

MenuBarImage image(const GlyphFrame& frame, const std::optional<std::string>& ticker, MenuBarMark mark = &LitLineMark::shapes);
// The live text cut to the ticker's width in the ticker font.
std::string tickerText(const std::string& text);
// True when every pixel with some alpha is black.
bool alphaOnly(cairo_surface_t* bitmap);
// The same bitmap in another grey, its alpha kept: white (1) for a dark panel.
Surface tinted(const GlyphBitmap& bitmap, double grey);
// The bitmap on a strip of `bar` grey, tinted `tint` grey, 3 points of strip around it.
Surface strip(const GlyphBitmap& bitmap, double width, double height, double bar, double tint);
// Writes the sheet into the folder; messages as it goes to standard output and error.
bool writeSheet(const std::string& path);
} // namespace MenuBarIcon

} // namespace murmelo::shell
