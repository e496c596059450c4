#pragma once
// Pictures of where a record came from: the icon of the installed application a live record
// listened to (cached, looked up once per id and run), and a small badge with the file type for
// file records. Drawn with cairo into 64 × 64 PNG thumbnails for the desktop search; no display
// is needed for the drawing.
//
// Thread contract: the main thread only (the GTK icon theme is not thread-safe); the caches take
// no lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murmelo::library {

// Premultiplied ARGB pixels, one 32-bit word each, row after row (cairo's ARGB32 layout).
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool operator==(const IconImage&) const = default;
};

// The desktop's applications and their icons.
class AppIconSource {
public:
    virtual ~AppIconSource() = default;
    // The installed application with this id (its desktop entry's path), or none.
    virtual std::optional<std::string> application(const std::string& id) = 0;
    // The application's icon, as large as the theme has it up to 256 pixels; none without one.
    virtual std::optional<IconImage> icon(const std::string& application) = 0;
};

// GIO desktop-application info and the GTK icon theme.
std::shared_ptr<AppIconSource> desktopIconSource();

class AppIcons {
public:
    explicit AppIcons(std::shared_ptr<AppIconSource> source) : source_(std::move(source)) {}

    // The icon of the application; none for "system" (the whole system's sound), an empty id, or an
    // application that is not installed (asked once per run).
    std::optional<IconImage> image(const std::string& id);
    // A 64 × 64 PNG badge with the type label upper-cased and cut to 4 characters.
    static std::optional<std::string> fileThumbnail(const std::string& typeLabel);
    // The icon scaled into a square PNG of the given side.
    static std::optional<std::string> png(const IconImage& icon, int side);

    const std::set<std::string>& missing() const { return missing_; }

private:
    std::shared_ptr<AppIconSource> source_;
    std::map<std::string, IconImage> images_;
    std::set<std::string> missing_;
};

} // namespace murmelo::library
