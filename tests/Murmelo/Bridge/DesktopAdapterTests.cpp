/*
 * Checks how an image becomes a data URL, what a missing icon gives, and in which order settings
 * programs are tried. pngSize() undoes the encoding and decodes the PNG, so the sizes compared are
 * those of the real image. The settings test compares lists of commands and starts no program.
 */
#include "Murmelo/Bridge/DesktopAdapters.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using murmelo::DesktopSettings;
using murmelo::pngDataURL;
using Pane = murmelo::SystemSettingsPort::Pane;

// The PNG's width and height, or {0, 0} when it is not one.
std::pair<int, int> pngSize(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // the prefix.
    if (url.rfind(prefix, 0) != 0) return {0, 0};
    gsize length = 0;
    guchar* bytes = g_base64_decode(url.c_str() + prefix.size(), &length);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    std::pair<int, int> size{0, 0};
    // Closing the loader finishes the decoding and reports data that is cut short, so the size is
    // read after it has succeeded.
    if (gdk_pixbuf_loader_write(loader, bytes, length, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
        // The image belongs to the loader, so it is read before the loader is released and is not
        // released itself.
        if (image) size = {gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)};
    }
    g_object_unref(loader);
    g_free(bytes);
    return size;
}

TEST(PngDataURL, DrawsTheImageSquareAtTwiceThePointSize) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 48, 30); // not square, no alpha
    gdk_pixbuf_fill(image, 0x3366ccff);
    struct Case {
        double points;
        int pixels;
    };
    // Twice the points, rounded to whole pixels: 16.7 gives 33.4 and so 33, and 0.5 gives exactly
    // 1. The 48 by 30 source must come out square each time.
    for (auto c : {Case{32, 64}, Case{16.7, 33}, Case{0.5, 1}}) {
        auto url = pngDataURL(image, c.points);
        ASSERT_TRUE(url) << c.points;
        EXPECT_EQ(url->find('\n'), std::string::npos);
        EXPECT_EQ(pngSize(*url), std::make_pair(c.pixels, c.pixels)) << c.points;
    }
    EXPECT_FALSE(pngDataURL(image, 0));
    // Twice 0.2 is 0.4, which leaves no whole pixel to draw.
    EXPECT_FALSE(pngDataURL(image, 0.2)); // under one pixel
    EXPECT_FALSE(pngDataURL(nullptr, 32));
    g_object_unref(image);
}

TEST(DesktopAppList, AnIconThatCannotBeFoundHasNoDataURL) {
    murmelo::DesktopAppList apps;
    EXPECT_FALSE(apps.iconDataURL("/nowhere/at/all.png", 32));
    EXPECT_FALSE(apps.iconDataURL("", 32));
}

TEST(DesktopSettings, TheCurrentDesktopsSettingsProgramComesFirst) {
    using C = DesktopSettings::Command;
    struct Case {
        Pane pane;
        std::string desktop;
        std::vector<C> commands;
    };
    const C gnomeSound{"gnome-control-center", "sound"};
    const C gnomePrivacy{"gnome-control-center", "privacy"};
    const C kde{"systemsettings", "kcm_pulseaudio"};
    // The desktop's name changes the order, not the set: both programs stay in the list as a
    // fallback. GNOME is also found within a colon-separated value such as "ubuntu:GNOME", and an
    // empty name gives the GNOME order. The pane changes the GNOME panel for privacy, while the
    // KDE command stays the same.
    for (const auto& c : std::vector<Case>{
             {Pane::microphone, "GNOME", {gnomeSound, kde}},
             {Pane::audio, "ubuntu:GNOME", {gnomeSound, kde}},
             {Pane::privacy, "GNOME", {gnomePrivacy, kde}},
             {Pane::speech, "", {gnomeSound, kde}},
             {Pane::microphone, "KDE", {kde, gnomeSound}},
             {Pane::privacy, "KDE", {kde, gnomePrivacy}},
         })
        EXPECT_EQ(DesktopSettings::candidates(c.pane, c.desktop), c.commands) << c.desktop;
}

} // namespace
