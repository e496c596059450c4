/*
 * Finds application icons and draws PNG pictures in memory. image() asks source_ and remembers
 * both hits and uninstalled ids, while the static fileThumbnail() and png() use no cache and share
 * encode() for their output. Failures come back as an empty optional.
 */
#include "Murmelo/Library/AppIcons.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextBoundaries.h"

#include <cairo.h>

#include <algorithm>
#include <numbers>

namespace murmelo::library {

namespace {

struct DestroySurface {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct DestroyContext {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, DestroySurface>;
using Context = std::unique_ptr<cairo_t, DestroyContext>;

constexpr int side = 64;
constexpr double pi = std::numbers::pi;

// Cairo hands over the PNG in pieces, so each call appends to the string behind closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::optional<std::string> encode(cairo_surface_t* surface) {
    // Finishes pending drawing before the pixels are read.
    cairo_surface_flush(surface);
    std::string bytes;
    if (cairo_surface_write_to_png_stream(surface, appendBytes, &bytes) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return bytes;
}

// Only the corners are given: cairo_arc joins each arc to the previous point with a straight line,
// and these lines form the sides. Angles run clockwise because y grows downwards, so -pi/2 is the
// top. The new sub-path prevents a line from an earlier point.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// Upper-cased and cut to 4 characters.
std::string badgeLabel(const std::string& typeLabel) {
    // Cairo's text calls put the context into an error state on invalid UTF-8, so the label is
    // repaired first.
    std::string upper = platform::foundation::uppercased(platform::foundation::validUtf8(typeLabel));
    const auto bounds = platform::foundation::graphemeBoundaries(upper);
    // Boundaries are byte offsets and include both ends: "MPEG4" has six, 0 to 5, and is cut at
    // bounds[4] = 4 to "MPEG". Cutting at a boundary keeps multi-byte characters whole.
    if (bounds.size() > 5) upper.resize(bounds[4]);
    return upper;
}

// Counts the bytes that start a character and skips continuation bytes: "é" has two bytes and
// counts 1, a four-byte emoji counts 2.
int utf16Length(const std::string& text) {
    int n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
        if ((c & 0xF8) == 0xF0) ++n; // a character beyond the BMP takes two units
    }
    return n;
}

} // namespace

std::optional<IconImage> AppIcons::image(const std::string& id) {
    if (id.empty() || id == "system") return std::nullopt;
    if (missing_.contains(id)) return std::nullopt;
    if (auto it = images_.find(id); it != images_.end()) return it->second;
    // The alias is used for the lookup only; both caches are keyed by the id the caller gave.
    const std::string lookup = id == "com.apple.WebKit" ? "com.apple.Safari" : id;
    auto app = source_ ? source_->application(lookup) : std::nullopt;
    if (!app) {
        missing_.insert(id);
        return std::nullopt;
    }
    auto icon = source_->icon(*app);
    // An installed application without an icon enters neither cache, so it is asked for again next
    // time.
    if (!icon) return std::nullopt;
    images_[id] = *icon;
    return icon;
}

std::optional<std::string> AppIcons::fileThumbnail(const std::string& typeLabel) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Context cr(cairo_create(surface.get()));
    cairo_set_source_rgba(cr.get(), 0.925, 0.925, 0.95, 1);
    roundedRect(cr.get(), 2, 2, side - 4, side - 4, 16);
    cairo_fill(cr.get());

    const std::string label = badgeLabel(typeLabel);
    if (!label.empty()) {
        cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        // A label of four units gets the smaller font to fit: "PDF" is drawn at 18, "MPEG" at 15.
        cairo_set_font_size(cr.get(), utf16Length(label) < 4 ? 18 : 15);
        cairo_set_source_rgba(cr.get(), 0.27, 0.27, 0.33, 1);
        cairo_text_extents_t extents;
        cairo_text_extents(cr.get(), label.c_str(), &extents);
        // Centres the inked box, not the text origin. With a bearing of 1 and a width of 30 the
        // origin is 32 - 16 = 16, so the ink runs from 17 to 47 around the middle, 32.
        cairo_move_to(cr.get(), side / 2.0 - (extents.x_bearing + extents.width / 2),
                      side / 2.0 - (extents.y_bearing + extents.height / 2));
        cairo_show_text(cr.get(), label.c_str());
    }
    // A cairo error sticks to its context, so one check covers all the drawing above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return encode(surface.get());
}

std::optional<std::string> AppIcons::png(const IconImage& icon, int size) {
    // Cairo will read width × height words from the vector, so the count must match exactly.
    if (icon.width <= 0 || icon.height <= 0 || size <= 0 ||
        icon.pixels.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height))
        return std::nullopt;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, icon.width);
    // The pixels are packed without row padding; this also rejects the -1 cairo returns for a
    // width it cannot handle.
    if (stride != icon.width * 4) return std::nullopt;
    std::vector<std::uint32_t> pixels = icon.pixels; // cairo may write to a surface over our data
    // The surface borrows the vector's memory; pixels is declared earlier and so is destroyed
    // later.
    Surface source(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                       CAIRO_FORMAT_ARGB32, icon.width, icon.height, stride));
    Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    Context cr(cairo_create(target.get()));
    // Each axis has its own factor, so an icon that is not square is stretched: 128 × 64 into 64
    // uses 0.5 and 1.
    cairo_scale(cr.get(), static_cast<double>(size) / icon.width, static_cast<double>(size) / icon.height);
    cairo_set_source_surface(cr.get(), source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    // The edge pixels sample their own colour, not the transparent outside.
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return encode(target.get());
}

} // namespace murmelo::library
