/*
 * Draws the status glyph and its optional text into cairo image surfaces, once per pixel density,
 * and can turn those surfaces into preview PNGs. A mark function gives the shapes in points and
 * the cairo context is scaled, so the drawing code works in points throughout. The glyph is
 * painted in black with varying alpha; another grey enters only when a finished bitmap is tinted.
 * Text should be cut to width with the measuring function first, since the drawing merely clips at
 * the slot's edge. The sheet writer runs the whole path for a fixed table of frames: cut, draw,
 * test for colour, place on strips, write.
 */
#include "Murmelo/Shell/MenuBarIcon.h"

#include "MurmeloCore/Shared/TickerText.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace murmelo::shell {

namespace {

// In points: the image's height, and its width when there is no ticker. With a ticker the width is
// 18 + 114 = 132 points, or 264 pixels at 2×.
constexpr double glyphSide = 18;
constexpr double tickerFontSize = 12;

struct LayoutRelease {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutRelease>;

// Ties a cairo context to a scope. The context holds its own reference to the surface, so either
// may be released first.
struct Context {
    cairo_t* cr;
    explicit Context(cairo_surface_t* surface) : cr(cairo_create(surface)) {}
    ~Context() { cairo_destroy(cr); }
};

// The ticker's font on a layout of `cr`: the desktop's sans face, 12 points, medium, in grey
// antialiasing so that no colour fringe breaks the template.
Layout tickerLayout(cairo_t* cr, const std::string& text) {
    Layout layout(pango_cairo_create_layout(cr));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Unrounded advances make a width measured at one scale hold at another; tickerText measures
    // unscaled, while drawTicker also draws at 2×.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
    cairo_font_options_destroy(options);
    // A layout keeps what it has computed, so it must be told that its context's font options
    // changed.
    pango_layout_context_changed(layout.get());
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
    // An absolute size is not multiplied by the font resolution, so a desktop's text scaling
    // cannot push the line out of the 18-point height.
    pango_font_description_set_absolute_size(font, tickerFontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    // Line breaks in the text are shown as a character instead of starting a second line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
}

void roundedRect(cairo_t* cr, const GlyphBox& box) {
    // The radius is held to half the shorter side so that the corner arcs never overlap: a box of
    // 10 by 2 with radius 3 gets radius 1 and becomes a pill.
    double r = std::min({box.r, box.w / 2, box.h / 2});
    // Without a new sub-path, cairo would join the previous shape's end to the first arc with a
    // line. The function only adds to the path, so draw() can fill two boxes together.
    cairo_new_sub_path(cr);
    cairo_arc(cr, box.x + box.w - r, box.y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, box.x + box.w - r, box.y + box.h - r, r, 0, M_PI / 2);
    cairo_arc(cr, box.x + r, box.y + box.h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, box.x + r, box.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void draw(cairo_t* cr, const GlyphShapes& shapes, double scale) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    roundedRect(cr, shapes.line1);
    cairo_fill(cr);
    // Under the even-odd rule the area where bar and nub overlap is crossed twice and stays
    // unpainted, so both must be in the path of one fill.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    roundedRect(cr, shapes.bar);
    roundedRect(cr, shapes.nub);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgba(cr, 0, 0, 0, GlyphGeometry::line3Alpha);
    roundedRect(cr, shapes.line3);
    cairo_fill(cr);
    if (shapes.caret) {
        cairo_set_source_rgba(cr, 0, 0, 0, GlyphGeometry::caretAlpha);
        roundedRect(cr, *shapes.caret);
        cairo_fill(cr);
    }
    if (shapes.dot) {
        const auto& dot = *shapes.dot;
        // CLEAR erases to transparent whatever lies under the dot and its ring, which sets the dot
        // apart without a second colour. It has to follow the other shapes, or they would paint
        // over the gap.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_new_path(cr);
        cairo_arc(cr, dot.cx, dot.cy, dot.r + dot.ring, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        // This is the diameter in device pixels: a radius of 1 point gives 2 at 1× and takes the
        // square, but 4 at 2× and takes the circle.
        if (2 * dot.r * scale > 2) {
            cairo_arc(cr, dot.cx, dot.cy, dot.r, 0, 2 * M_PI);
        } else {
            // A dot of one or two pixels reads better square.
            cairo_rectangle(cr, dot.cx - dot.r, dot.cy - dot.r, 2 * dot.r, 2 * dot.r);
        }
        cairo_fill(cr);
    }
}

void drawTicker(cairo_t* cr, const std::string& text, double scale) {
    auto layout = tickerLayout(cr, text);
    // The ink height of an "H" stands for the capitals in whichever font was found. As it does not
    // depend on the text, the baseline stays put while the ticker changes.
    auto capitals = tickerLayout(cr, "H");
    PangoRectangle ink{};
    pango_layout_get_pixel_extents(capitals.get(), &ink, nullptr);
    const double capHeight = ink.height;
    const double ascender = pango_layout_get_baseline(layout.get()) / double(PANGO_SCALE);
    const double x = glyphSide + MenuBarIcon::tickerInset;
    // The baseline on a device pixel, the capitals centred in the 18-point height.
    const double baseline = std::round(((capHeight + glyphSide) / 2) * scale) / scale;
    // The clip must not outlive this function, hence the save and restore. It spans 18 + 4 = 22 to
    // 130 points, which leaves 2 points free at the right of the 132-point image.
    cairo_save(cr);
    cairo_rectangle(cr, x, 0, MenuBarIcon::tickerTextWidth, glyphSide);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    // Pango places a layout by its top, so the ascender is taken off the baseline. With capitals 9
    // high the baseline is (9 + 18) / 2 = 13.5, rounded to 14 at 1× but kept at 13.5 at 2×, where
    // it already falls on a pixel.
    cairo_move_to(cr, x, baseline - ascender);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

GlyphBitmap bitmap(const GlyphFrame& frame, const std::optional<std::string>& ticker, MenuBarMark mark, double width,
                   double height, int scale) {
    GlyphBitmap out;
    out.scale = scale;
    // A new image surface starts fully transparent, so whatever is not drawn keeps alpha 0.
    out.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width) * scale,
                                                 static_cast<int>(height) * scale));
    Context context(out.surface.get());
    cairo_scale(context.cr, scale, scale);
    // The mark is asked again for each scale, because shapes snapped to the 1× pixel grid would
    // not use the finer 2× grid.
    draw(context.cr, mark(frame, scale), scale);
    if (ticker) drawTicker(context.cr, *ticker, scale);
    // Cairo may hold back drawing; a flush is required before pixels are read directly, as
    // alphaOnly does.
    cairo_surface_flush(out.surface.get());
    return out;
}

struct SheetFrame {
    const char* name;
    GlyphFrame frame;
    const char* ticker;
};

} // namespace

void SurfaceRelease::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

int GlyphBitmap::pixelWidth() const { return cairo_image_surface_get_width(surface.get()); }
int GlyphBitmap::pixelHeight() const { return cairo_image_surface_get_height(surface.get()); }

GlyphShapes LitLineMark::shapes(const GlyphFrame& frame, double pixelsPerPoint) {
    return GlyphGeometry::layout(GlyphGeometry::litLine(frame), pixelsPerPoint);
}

namespace MenuBarIcon {

MenuBarImage image(const GlyphFrame& frame, const std::optional<std::string>& ticker, MenuBarMark mark) {
    // An empty ticker counts as none, so the image stays 18 points wide instead of opening a blank
    // slot.
    std::optional<std::string> text = ticker && !ticker->empty() ? ticker : std::nullopt;
    MenuBarImage out;
    out.width = text ? glyphSide + tickerSlot : glyphSide;
    out.height = glyphSide;
    for (int scale : {1, 2}) out.bitmaps.push_back(bitmap(frame, text, mark, out.width, out.height, scale));
    return out;
}

std::string tickerText(const std::string& text) {
    // Nothing is drawn on this single pixel; Pango just needs a context to measure with.
    Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context context(scratch.get());
    return TickerText::tail(text, tickerTextWidth, [&](const std::string& candidate) {
        auto layout = tickerLayout(context.cr, candidate);
        PangoRectangle logical{};
        // The logical box counts advances rather than ink, so spaces take up room as well. It
        // comes in Pango units, which the division turns into points.
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        return logical.width / double(PANGO_SCALE);
    });
}

bool alphaOnly(cairo_surface_t* bitmap) {
    cairo_surface_flush(bitmap);
    if (cairo_image_surface_get_format(bitmap) != CAIRO_FORMAT_ARGB32) return true;
    const int width = cairo_image_surface_get_width(bitmap), height = cairo_image_surface_get_height(bitmap);
    const int stride = cairo_image_surface_get_stride(bitmap);
    const unsigned char* data = cairo_image_surface_get_data(bitmap);
    for (int y = 0; y < height; ++y) {
        // Rows are found by stride, which may be larger than width × 4.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            uint32_t pixel = row[x];
            // ARGB32 is a native-endian word with alpha in the top byte, so shifts work on either
            // byte order. One step of colour is enough to fail: even at full alpha, 1 / 255 is
            // about 0.004.
            uint32_t alpha = pixel >> 24;
            if (alpha == 0) continue;
            // Premultiplied: any colour above 0.001 of the alpha shows as a non-zero channel.
            for (int shift : {16, 8, 0})
                if (((pixel >> shift) & 0xff) / double(alpha) > 0.001) return false;
        }
    }
    return true;
}

Surface tinted(const GlyphBitmap& glyph, double grey) {
    Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, glyph.pixelWidth(), glyph.pixelHeight()));
    Context context(out.get());
    cairo_set_source_surface(context.cr, glyph.surface.get(), 0, 0);
    cairo_paint(context.cr);
    // ATOP recolours what is there and keeps its alpha: a half-transparent black pixel tinted with
    // 1 becomes half-transparent white, and an empty pixel stays empty.
    cairo_set_operator(context.cr, CAIRO_OPERATOR_ATOP);
    cairo_set_source_rgb(context.cr, grey, grey, grey);
    cairo_paint(context.cr);
    cairo_surface_flush(out.get());
    return out;
}

Surface strip(const GlyphBitmap& glyph, double width, double height, double bar, double tint) {
    const int scale = glyph.scale;
    Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width + 6) * scale,
                                           static_cast<int>(height + 6) * scale));
    Context context(out.get());
    cairo_t* cr = context.cr;
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, bar, bar, bar);
    cairo_paint(cr);
    // The glyph is tinted on a transparent layer of its own. Directly on the opaque strip, ATOP
    // would fill the whole rectangle with the tint.
    cairo_push_group(cr);
    // The glyph's pixels land on the strip's pixels one to one.
    cairo_surface_set_device_scale(glyph.surface.get(), scale, scale);
    cairo_set_source_surface(cr, glyph.surface.get(), 3, 3);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    // The device scale belongs to the caller's surface and not to this drawing, so it is put back
    // for the next use of the bitmap.
    cairo_surface_set_device_scale(glyph.surface.get(), 1, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
    cairo_set_source_rgb(cr, tint, tint, tint);
    cairo_rectangle(cr, 3, 3, width, height);
    cairo_fill(cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_surface_flush(out.get());
    return out;
}

bool writeSheet(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        std::fprintf(stderr, "glyph-sheet: %s\n", error.message().c_str());
        return false;
    }
    using Kind = GlyphFrame::Kind;
    const SheetFrame frames[] = {
        {"idle", {Kind::idle, 0, {}}, nullptr},
        {"still", {Kind::still, 0, {}}, nullptr},
        {"quiet", {Kind::moving, 0, {}}, nullptr},
        {"mid", {Kind::moving, 0.5, {}}, nullptr},
        {"loud", {Kind::moving, 1, {}}, nullptr},
        {"type0", {Kind::moving, 0.5, 0}, nullptr},
        {"type1", {Kind::moving, 0.5, 1}, nullptr},
        {"type2", {Kind::moving, 0.5, 2}, nullptr},
        {"type3", {Kind::moving, 0.5, 3}, nullptr},
        {"type4", {Kind::moving, 0.5, 4}, nullptr},
        {"nudge", {Kind::idle, 0, 2}, nullptr},
        {"ticker", {Kind::moving, 0.5, {}}, "so the review moves to Thursday"},
        {"ticker-ru", {Kind::moving, 0.5, {}}, "значит, созвон переносим на четверг"},
    };
    struct Strip {
        const char* name;
        double bar, tint;
    };
    const Strip strips[] = {{"light", 0.93, 0}, {"dark", 0.16, 1}};
    int count = 0;
    for (const auto& row : frames) {
        std::optional<std::string> ticker;
        if (row.ticker) ticker = tickerText(row.ticker);
        auto picture = image(row.frame, ticker);
        for (const auto& rep : picture.bitmaps) {
            // The scale is recovered from the sizes, such as 264 / 132 = 2, and goes into the file
            // name.
            const int s = rep.pixelWidth() / static_cast<int>(picture.width);
            if (!alphaOnly(rep.surface.get())) {
                std::fprintf(stderr, "glyph-sheet: %s@%dx has colour: not a template image\n", row.name, s);
                return false;
            }
            // Thirteen frames at two scales on two strips make 52 files. A failure part-way
            // returns at once and leaves the files already written.
            for (const auto& st : strips) {
                auto surface = strip(rep, picture.width, picture.height, st.bar, st.tint);
                auto file = (std::filesystem::path(path) /
                             ("mac-glyph-" + std::string(row.name) + "-" + st.name + "@" + std::to_string(s) + "x.png"))
                                .string();
                if (cairo_surface_write_to_png(surface.get(), file.c_str()) != CAIRO_STATUS_SUCCESS) {
                    std::fprintf(stderr, "glyph-sheet: cannot write %s\n", file.c_str());
                    return false;
                }
                ++count;
            }
        }
    }
    std::printf("glyph-sheet: %d PNGs in %s\n", count, path.c_str());
    return true;
}

} // namespace MenuBarIcon

} // namespace murmelo::shell
