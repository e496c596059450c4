#pragma once
// The running application behind an offer: its audio group's name and playing state, and its icon
// as a PNG data URL. Linux may list one application under several ids; every group of the
// catalogue row counts (the first name wins, any playing group makes it play, and a session listens
// to the first playing group, else the first).
//
// Thread contract: main thread only (the icon theme).
#include "Murmelo/Library/AppIcons.h"
#include "Murmelo/Live/AudioApps.h"
#include "Murmelo/Radar/RadarHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelo::radar {

struct RadarApps {
    static constexpr int iconPoints = 32;
    static constexpr int iconPixels = 2 * iconPoints; // sharp on double-density screens

    // `list` is AudioApps::list in the program; `icons` may be null (no icons).
    static std::optional<RadarHost::App> find(const std::string& catalogueId,
                                              const std::vector<AudioAppGroup>& groups, library::AppIcons* icons);
    // "data:image/png;base64,..." of the PNG bytes.
    static std::string dataUrl(const std::string& png);
};

} // namespace murmelo::radar
