/*
 * Exercises the path from a typed query or an application id to one concrete application. The
 * alias table is checked first, then resolve() against lists of applications, then waitTarget()
 * and found(), which serve an application that may not be present yet. Each test passes its own
 * lists, so nothing depends on what is installed. The order of ids inside an alias matters
 * throughout: the earlier id wins when several are present.
 */
#include "MurmeloCore/Automation/AppAliases.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace murmelo;
using App = AppAliases::App;
using Target = AppAliases::WaitTarget;

namespace {

bool has(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

TEST(AppAliases, TableWithLinuxIdentifiers) {
    const auto& table = AppAliases::table();
    // Size, first entry and last entry are pinned together, so adding or moving an alias at either
    // end means changing these numbers too.
    ASSERT_EQ(table.size(), 19u);
    EXPECT_EQ(table.front().alias, "zoom");
    EXPECT_EQ(table.back().alias, "podcasts");
    const auto* teams = AppAliases::alias("teams");
    ASSERT_TRUE(teams);
    EXPECT_EQ(teams->ids[0], "com.microsoft.teams2");
    EXPECT_TRUE(has(teams->ids, "teams-for-linux"));
    // A Linux id of the first macOS id comes before the second macOS id.
    EXPECT_LT(std::find(teams->ids.begin(), teams->ids.end(), "teams-for-linux"),
              std::find(teams->ids.begin(), teams->ids.end(), "com.microsoft.teams"));
    // Spaces, tabs and letter case around an alias are ignored, but the word must be whole: "zoo"
    // below finds nothing.
    const auto* zoom = AppAliases::alias(" ZOOM\t");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->ids, (std::vector<std::string>{"us.zoom.xos", "us.zoom.Zoom", "Zoom"}));
    EXPECT_EQ(AppAliases::alias("safari")->ids, (std::vector<std::string>{"com.apple.WebKit"}));
    EXPECT_FALSE(AppAliases::alias("zoo"));

    EXPECT_EQ(AppAliases::aliasForId("COM.APPLE.MUSIC"), AppAliases::alias("music"));
    EXPECT_EQ(AppAliases::aliasForId("google-chrome"), AppAliases::alias("chrome"));
    // The lookup by id does not accept the alias word itself, although "music" is in the table.
    EXPECT_FALSE(AppAliases::aliasForId("music"));

    const auto calls = AppAliases::callApps();
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls.front().name, "Zoom");
    EXPECT_EQ(calls.back().name, "Skype");
}

TEST(AppAliases, Resolve) {
    const std::vector<App> running = {
        {"us.zoom.xos", "zoom.us"},
        {"com.google.Chrome", "Google Chrome"},
        {"com.microsoft.teams", "Teams classic"},
        {"com.microsoft.teams2", "Microsoft Teams"},
    };
    // "Zoomer" begins with "zoom", yet the query must not pick it: an alias matches through its
    // ids, not by a name's beginning.
    const std::vector<App> zoomish = {{"com.example.zoomer", "Zoomer"}};
    const std::vector<App> linux = {{"us.zoom.Zoom", "Zoom"}, {"google-chrome", "Google Chrome"}};
    struct Case {
        std::string query;
        std::vector<App> apps;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"  Zoom ", running, "us.zoom.xos"},
        {"zoom", zoomish, std::nullopt},
        {"zoom", {}, std::nullopt},
        {"ALL", {}, "system"},
        {"System", running, "system"},
        {"goo", running, "com.google.Chrome"},
        {"chrome", running, "com.google.Chrome"},
        {"oogle", running, std::nullopt},
        {"teams", running, "com.microsoft.teams2"},
        {"COM.MICROSOFT.TEAMS", running, "com.microsoft.teams"},
        {"", running, std::nullopt},
        {" \t ", running, std::nullopt},
        {"zoom", linux, "us.zoom.Zoom"},
        {"chrome", linux, "google-chrome"},
        {"google-chrome", linux, "google-chrome"},
    };
    for (const Case& c : cases) {
        // The quotes make blank queries visible in a failure message.
        EXPECT_EQ(AppAliases::resolve(c.query, c.apps), c.id) << "'" << c.query << "'";
    }
}

TEST(AppAliases, WaitTargetsAndFinding) {
    EXPECT_EQ(AppAliases::waitTarget("zoom", {}), (Target{AppAliases::alias("zoom")->ids, "Zoom"}));
    EXPECT_EQ(AppAliases::waitTarget("zoom", {})->ids.front(), "us.zoom.xos");
    EXPECT_FALSE(AppAliases::waitTarget("system", {}));
    EXPECT_FALSE(AppAliases::waitTarget("all", {}));
    EXPECT_FALSE(AppAliases::waitTarget("", {}));
    // No application is passed here, so the name can only come from the table.
    EXPECT_EQ(AppAliases::waitTarget("com.spotify.client", {})->name, "Spotify");
    EXPECT_EQ(AppAliases::waitTarget("zoom", {})->name, "Zoom");
    EXPECT_EQ(AppAliases::waitTarget("us.zoom.zoom", {})->name, "Zoom");
    EXPECT_FALSE(AppAliases::waitTarget("nothing-like-it", {{"com.example.app", "Example"}}));
    const std::vector<App> running = {{"com.Example.Player", "Player"}, {"com.example.notes", "Notes App"}};
    // The target keeps the id as the running application spells it, not as the query does.
    EXPECT_EQ(AppAliases::waitTarget("com.example.player", running), (Target{{"com.Example.Player"}, "Player"}));
    EXPECT_EQ(AppAliases::waitTarget("notes", running), (Target{{"com.example.notes"}, "Notes App"}));

    const Target webex = *AppAliases::waitTarget("webex", {});
    EXPECT_EQ(AppAliases::found(webex, {{"x", "X"}, {"COM.WEBEX.MeetingManager", "Webex"}}), "COM.WEBEX.MeetingManager");
    const Target teams = *AppAliases::waitTarget("teams", {});
    // The target's id order decides, not the list's: teams2 stands second in the list but first
    // among the ids.
    EXPECT_EQ(AppAliases::found(teams, {{"com.microsoft.teams", "A"}, {"com.microsoft.teams2", "B"}}),
              "com.microsoft.teams2");
    EXPECT_FALSE(AppAliases::found(teams, {}));
}
