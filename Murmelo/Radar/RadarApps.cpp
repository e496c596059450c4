/*
 * Folds the audio groups that share one catalogue row into a single application entry, with its
 * icon as a data URL.
 */
#include "Murmelo/Radar/RadarApps.h"

#include "Murmelo/Radar/CallRadar.h"

#include <glib.h>

namespace murmelo::radar {

std::optional<RadarHost::App> RadarApps::find(const std::string& catalogueId, const std::vector<AudioAppGroup>& groups,
                                              library::AppIcons* icons) {
    std::optional<RadarHost::App> app;
    for (const auto& group : groups) {
        if (CallRadar::catalogueId(group.id) != catalogueId) continue;
        if (!app) {
            app = RadarHost::App{group.name, group.playing, std::nullopt, group.id};
            if (icons) {
                // Only the first matching group is asked for an icon; without one the entry simply
                // has none.
                if (auto image = icons->image(group.id))
                    if (auto png = library::AppIcons::png(*image, iconPixels)) app->icon = dataUrl(*png);
            }
        } else {
            // A session listens to the group that plays.
            if (group.playing && !app->playing) app->id = group.id;
            // Updated after the id test above, which needs the old value. For silent A, playing B
            // and playing C, the id moves to B and stays there.
            app->playing = app->playing || group.playing;
        }
    }
    return app;
}

std::string RadarApps::dataUrl(const std::string& png) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    std::string url = std::string("data:image/png;base64,") + encoded;
    // The string above holds its own copy, so GLib's buffer can go.
    g_free(encoded);
    return url;
}

} // namespace murmelo::radar
