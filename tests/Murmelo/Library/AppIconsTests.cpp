// Application icons looked up once and cached, file-type badges and icon thumbnails as 64 × 64 PNGs.
#include "Murmelo/Library/AppIcons.h"
#include "support/FakeLibraryDesktop.h"

#include <cairo.h>
#include <gtest/gtest.h>

using murmelo::library::AppIcons;
using testsupport::FakeIconSource;

namespace {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // Pixels lie row by row, so (5, 2) in a 64 wide picture is index 133. There is no bounds
    // check: x and y must lie within the decoded size.
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a PNG from memory through cairo and copies its pixels out as 32-bit values with alpha in
// the top byte. If decoding fails the result keeps size 0 and no pixels, so a size check shows the
// failure.
Decoded decode(const std::string& png) {
    struct Reader {
        const std::string* bytes;
        std::size_t offset = 0;
    } reader{&png};
    // A lambda without captures converts to the plain function pointer cairo wants; the position
    // travels through closure. Cairo expects exactly length bytes, so a request past the end is an
    // error and not a short read.
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->offset + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->offset, length);
        r->offset += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read, &reader);
    Decoded d;
    // Cairo reports failure by a surface in an error state, not by null, so the status is tested
    // and the surface can be destroyed in both cases.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        d.width = cairo_image_surface_get_width(s);
        d.height = cairo_image_surface_get_height(s);
        // Rows are stride bytes apart, which may be more than 4 × width, so the row is found in
        // bytes before the cast to 32-bit pixels.
        const int stride = cairo_image_surface_get_stride(s);
        const auto* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                d.pixels.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]);
    }
    cairo_surface_destroy(s);
    return d;
}

// Pixels that differ from the badge's fill inside the badge: the drawn label.
int inkPixels(const Decoded& d) {
    // The fill is 0xFFECECF3, whose blue byte 0xF3 is above 0xC0 and does not count; darker label
    // pixels do. The alpha test leaves out the partly transparent pixels on the rounded edge.
    int n = 0;
    for (auto p : d.pixels)
        if ((p >> 24) == 0xFF && (p & 0xFF) < 0xC0) ++n;
    return n;
}

} // namespace

TEST(AppIcons, LooksUpOnceCachesAndMapsWebKitToSafari) {
    auto source = std::make_shared<FakeIconSource>();
    source->apps = {{"org.gnome.Epiphany", "/apps/epiphany.desktop"}, {"com.apple.Safari", "/apps/safari.desktop"}};
    source->icons = {{"/apps/epiphany.desktop", FakeIconSource::solid(16, 0xFF0000FF)},
                     {"/apps/safari.desktop", FakeIconSource::solid(8, 0xFF00FF00)}};
    AppIcons icons(source);

    EXPECT_FALSE(icons.image("system"));
    EXPECT_FALSE(icons.image(""));
    EXPECT_TRUE(source->lookups.empty()) << "neither asks the desktop";

    // Asked twice on purpose: the list of lookups at the end holds "zoom" once, so a miss is
    // remembered like a hit.
    EXPECT_FALSE(icons.image("zoom"));
    EXPECT_FALSE(icons.image("zoom"));
    EXPECT_EQ(icons.missing(), std::set<std::string>{"zoom"});

    EXPECT_EQ(icons.image("org.gnome.Epiphany"), FakeIconSource::solid(16, 0xFF0000FF));
    // With the source emptied, the next answer can come only from the cache.
    source->icons.clear();
    EXPECT_EQ(icons.image("org.gnome.Epiphany"), FakeIconSource::solid(16, 0xFF0000FF)) << "cached";
    source->icons = {{"/apps/safari.desktop", FakeIconSource::solid(8, 0xFF00FF00)}};
    // The two icons differ in size and colour, so this shows that the WebKit id got Safari's icon.
    // The lookup is recorded under Safari's id as well.
    EXPECT_EQ(icons.image("com.apple.WebKit"), FakeIconSource::solid(8, 0xFF00FF00));
    // Seven calls to image() led to three lookups: two ids were answered without one, and one miss
    // and one hit were repeated.
    EXPECT_EQ(source->lookups, (std::vector<std::string>{"zoom", "org.gnome.Epiphany", "com.apple.Safari"}));
}

TEST(AppIcons, FileBadgesAreSixtyFourPixelPngs) {
    const auto plain = AppIcons::fileThumbnail("");
    ASSERT_TRUE(plain);
    const auto d = decode(*plain);
    ASSERT_EQ(d.width, 64);
    ASSERT_EQ(d.height, 64);
    EXPECT_EQ(d.at(0, 0) >> 24, 0u) << "outside the rounded badge";
    EXPECT_EQ(d.at(32, 32), 0xFFECECF3u) << "the fill, opaque";
    EXPECT_EQ(inkPixels(d), 0) << "no label";

    // The labels are shorter than, equal to and longer than the limit of four characters.
    for (const std::string label : {"mp3", "flac", "webm", "matroska"}) {
        const auto png = AppIcons::fileThumbnail(label);
        ASSERT_TRUE(png) << label;
        const auto badge = decode(*png);
        EXPECT_EQ(badge.width, 64);
        EXPECT_GT(inkPixels(badge), 20) << label << " draws its label";
    }
    // Cut to four characters: a longer label draws the same picture as its first four.
    EXPECT_EQ(AppIcons::fileThumbnail("matroska"), AppIcons::fileThumbnail("MATR"));
    // The case of the label makes no difference to the picture. The next check guards against the
    // equalities holding trivially: labels that differ only in their last character must give
    // different bytes.
    EXPECT_EQ(AppIcons::fileThumbnail("webm"), AppIcons::fileThumbnail("WEBM"));
    EXPECT_NE(AppIcons::fileThumbnail("mp3"), AppIcons::fileThumbnail("MP4"));
}

TEST(AppIcons, IconsAreScaledIntoASquarePng) {
    const auto png = AppIcons::png(FakeIconSource::solid(256, 0xFF336699), 64);
    ASSERT_TRUE(png);
    const auto d = decode(*png);
    EXPECT_EQ(d.width, 64);
    // Opposite corners keep the exact colour, so the scaled icon fills the square with no margin
    // and no fading at the edges.
    EXPECT_EQ(d.at(0, 0), 0xFF336699u);
    EXPECT_EQ(d.at(63, 63), 0xFF336699u);
    // Half-transparent black has colour bytes of 0 whether or not they are multiplied by alpha, so
    // the trip through PNG brings back exactly the same value.
    EXPECT_EQ(decode(*AppIcons::png(FakeIconSource::solid(16, 0x80000000), 32)).at(5, 5), 0x80000000u)
        << "copied, not blended";
    EXPECT_FALSE(AppIcons::png({0, 0, {}}, 64));
    // A 4 × 4 icon needs 16 pixels and has 3; it is refused, as an icon of size zero is, before
    // anything reads past the vector.
    EXPECT_FALSE(AppIcons::png({4, 4, std::vector<std::uint32_t>(3)}, 64)) << "too few pixels";
}
