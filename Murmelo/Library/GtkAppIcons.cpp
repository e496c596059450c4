// The desktop's applications through GIO's desktop-application info, their icons through the GTK
// icon theme (the display's theme when GTK has a display, else a theme object of its own, which
// needs none).
#include "Murmelo/Library/AppIcons.h"
#include "Murmelo/Library/GObjectRef.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

namespace murmelo::library {

namespace {

// The side of the square icon in pixels, passed to the theme lookup.
constexpr int iconSize = 256;

// Turns a pixbuf into 32-bit pixels with alpha in the top byte, then red, green and blue, colours
// premultiplied. A null pixbuf, as left by a failed load, gives none.
std::optional<IconImage> fromPixbuf(GdkPixbuf* pixbuf) {
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::nullopt;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // Rows may be padded, so a row starts at y times rowstride, not at y times width times
    // channels.
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    if (width <= 0 || height <= 0 || channels < (alpha ? 4 : 3) || !data) return std::nullopt;
    IconImage image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        const guchar* p = data + static_cast<std::ptrdiff_t>(y) * rowstride;
        for (int x = 0; x < width; ++x, p += channels) {
            const std::uint32_t a = alpha ? p[3] : 255;
            // The 127 rounds to nearest before the integer division: a colour of 200 at alpha 128
            // gives (25600 + 127) / 255 = 100, and alpha 255 leaves the colour as it is.
            const auto pre = [a](guchar c) { return (static_cast<std::uint32_t>(c) * a + 127) / 255; };
            image.pixels[static_cast<std::size_t>(y) * width + x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
        }
    }
    return image;
}

class DesktopIconSource final : public AppIconSource {
public:
    std::optional<std::string> application(const std::string& id) override {
        // A desktop id is a plain name, so an empty one or one with a slash is refused before GIO
        // looks it up.
        if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
        const std::string name = id.ends_with(".desktop") ? id : id + ".desktop";
        GRef<GDesktopAppInfo> info(g_desktop_app_info_new(name.c_str()));
        if (!info) return std::nullopt;
        // The string belongs to the info, so it is copied into the result before info is released.
        const char* file = g_desktop_app_info_get_filename(info.get());
        if (!file) return std::nullopt;
        return std::string(file);
    }

    std::optional<IconImage> icon(const std::string& application) override {
        GRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(application.c_str()));
        if (!info) return std::nullopt;
        GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get())); // owned by the info
        if (!icon) return std::nullopt;
        // Without a default screen there is no display theme to ask, and ownTheme serves instead.
        GtkIconTheme* theme = gdk_screen_get_default() ? gtk_icon_theme_get_default() : ownTheme();
        // The forced size makes GTK scale an icon the theme holds only in other sizes.
        GRef<GtkIconInfo> found(gtk_icon_theme_lookup_by_gicon(theme, icon, iconSize, GTK_ICON_LOOKUP_FORCE_SIZE));
        if (!found) return std::nullopt;
        GError* error = nullptr;
        GRef<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found.get(), &error));
        if (error) g_error_free(error);
        return fromPixbuf(pixbuf.get());
    }

private:
    GtkIconTheme* ownTheme() {
        // Made on first use and then kept, so later lookups share one theme object.
        if (!theme_) theme_.reset(gtk_icon_theme_new());
        return theme_.get();
    }
    GRef<GtkIconTheme> theme_;
};

} // namespace

std::shared_ptr<AppIconSource> desktopIconSource() { return std::make_shared<DesktopIconSource>(); }

} // namespace murmelo::library
