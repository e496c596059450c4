/*
 * Checks how a catalogue id is turned into the application shown on a card, when the sound server
 * may list that application under several ids. The lookup merges the matching groups: it counts as
 * playing if one of them plays, and it takes the id of the playing group, or of the first when
 * none plays. The icon is found through a fake source that knows a single application.
 */
#include "Murmelo/Radar/RadarApps.h"

#include <gtest/gtest.h>

using murmelo::AudioAppGroup;
using murmelo::library::AppIconSource;
using murmelo::library::AppIcons;
using murmelo::library::IconImage;
using murmelo::radar::RadarApps;

namespace {

// One installed application with a red square icon.
class OneIcon final : public AppIconSource {
public:
    // Knows the catalogue id only. An icon for the row that is listed as "firefox" therefore
    // proves that the lookup asked with the catalogue id.
    std::optional<std::string> application(const std::string& id) override {
        return id == "org.mozilla.firefox" ? std::optional<std::string>("/apps/firefox.desktop") : std::nullopt;
    }
    std::optional<IconImage> icon(const std::string&) override {
        // 4 × 4 needs exactly 16 pixels.
        return IconImage{4, 4, std::vector<std::uint32_t>(16, 0xffff0000)};
    }
};

AudioAppGroup group(std::string id, std::string name, bool playing) {
    AudioAppGroup g;
    g.id = std::move(id);
    g.name = std::move(name);
    g.playing = playing;
    return g;
}

TEST(RadarApps, EveryIdOfTheRowCountsAndTheIconIsADataUrl) {
    AppIcons icons(std::make_shared<OneIcon>());
    // The group with the proper name is silent and the playing one has a bare name, so name and
    // playing state cannot both come from one group. The first group belongs to neither and must
    // be passed over.
    std::vector<AudioAppGroup> groups = {group("vlc", "VLC", true), group("org.mozilla.firefox", "Firefox", false),
                                         group("firefox", "firefox", true)};
    auto app = RadarApps::find("org.mozilla.firefox", groups, &icons);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "Firefox");
    EXPECT_TRUE(app->playing);
    ASSERT_TRUE(app->icon);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(app->icon->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u); // the PNG signature
    // A session listens to the group that plays, under the id the sound server lists.
    EXPECT_EQ(app->id, "firefox");

    auto zoom = RadarApps::find("us.zoom.xos", {group("zoom", "zoom", false)}, &icons);
    ASSERT_TRUE(zoom);
    EXPECT_FALSE(zoom->icon); // not installed
    EXPECT_EQ(zoom->id, "zoom"); // none plays: the first
    // None of these groups belongs to the id asked for, so there is no result.
    EXPECT_FALSE(RadarApps::find("us.zoom.xos", groups, nullptr));
}

} // namespace
