/*
 * Pins the catalogue of call applications and the table that ties Linux application ids to macOS
 * ones. The first tests fix the rows, their kinds and waits, then look rows up by id and derive
 * display names and group ids from them. The last tests walk the identifier table from the other
 * side and hold it against the catalogue, so a row added to the table that serves no catalogue
 * shows up. Everything is reached through static calls, and each test stands alone.
 */
#include "MurmeloCore/Library/AutoTitle.h"
#include "MurmeloCore/Radar/AppIdentifiers.h"
#include "MurmeloCore/Radar/CallApps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace murmelo;

TEST(CallApps, TableInOrderWithKinds) {
    const auto& all = CallApps::all();
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all[0], (CallApp{"us.zoom.xos", "Zoom", CallKind::meeting}));
    EXPECT_EQ(all[6], (CallApp{"com.webex.meetingmanager", "Webex", CallKind::meeting}));
    EXPECT_EQ(all[7], (CallApp{"com.google.Chrome", std::nullopt, CallKind::browser}));
    EXPECT_EQ(all[8], (CallApp{"com.apple.WebKit", "Safari", CallKind::browser}));
    EXPECT_EQ(all[15], (CallApp{"ru.yandex.desktop.yandex-browser", std::nullopt, CallKind::browser}));
    int meetings = 0;
    std::set<std::string> ids;
    for (const auto& row : all) {
        meetings += row.kind == CallKind::meeting;
        ids.insert(row.id);
        // Compares addresses, not values: the lookup has to return the row inside the table. A
        // repeated id would fail here too, since one lookup cannot point at both rows.
        EXPECT_EQ(CallApps::app(row.id), &row) << row.id;
    }
    EXPECT_EQ(meetings, 7);
    EXPECT_EQ(ids.size(), 16u);
    // Two rows may share a name, so only the id can serve as a key.
    EXPECT_EQ(CallApps::app("com.microsoft.teams")->name, CallApps::app("com.microsoft.teams2")->name);
}

TEST(CallApps, KindWireStringsAndWaits) {
    EXPECT_EQ(rawValue(CallKind::meeting), "meeting");
    EXPECT_EQ(fromRawValue<CallKind>("browser"), CallKind::browser);
    EXPECT_FALSE(fromRawValue<CallKind>("Meeting"));
    // The detector's deadlines rest on these waits: a meeting app first heard at 100 is due at
    // 103, a browser first heard at 50 is due at 58.
    EXPECT_EQ(CallApps::waitSeconds(CallKind::meeting), 3.0);
    EXPECT_EQ(CallApps::waitSeconds(CallKind::browser), 8.0);
}

TEST(CallApps, LookupsTakeMacAndLinuxIds) {
    struct Case {
        const char* id;
        const char* row; // nullptr: not in the catalogue
    };
    for (const Case& c : std::initializer_list<Case>{
             {"us.zoom.xos", "us.zoom.xos"},
             {"zoom", "us.zoom.xos"},
             {"us.zoom.Zoom", "us.zoom.xos"},
             {"google-chrome", "com.google.Chrome"},
             {"chrome", "com.google.Chrome"},
             {"com.google.Chrome", "com.google.Chrome"},
             {"firefox-esr", "org.mozilla.firefox"},
             {"org.mozilla.firefox", "org.mozilla.firefox"},
             {"msedge", "com.microsoft.edgemac"},
             {"teams-for-linux", "com.microsoft.teams2"},
             {"com.apple.webkit", nullptr}, // lookups are case-sensitive
             {"Firefox", nullptr},
             {"chromium", nullptr},
             {"", nullptr},
             {"system", nullptr},
         }) {
        const CallApp* row = CallApps::app(c.id);
        if (c.row) {
            // Has to stop the test on null, because the next line reads through the pointer.
            ASSERT_NE(row, nullptr) << c.id;
            EXPECT_EQ(row->id, c.row) << c.id;
        } else {
            EXPECT_EQ(row, nullptr) << c.id;
        }
    }
}

TEST(CallApps, DisplayNames) {
    // A name in the catalogue wins over the one reported by the system, also when the row is found
    // through a Linux id.
    EXPECT_EQ(CallApps::displayName("us.zoom.xos", std::string("zoom.us")), "Zoom");
    EXPECT_EQ(CallApps::displayName("zoom", std::string("ALSA plug-in [zoom]")), "Zoom");
    // This row has no name of its own, so the reported one is used. An empty report counts as
    // none, and then the id itself is shown.
    EXPECT_EQ(CallApps::displayName("com.google.Chrome", std::string("Google Chrome")), "Google Chrome");
    EXPECT_EQ(CallApps::displayName("com.google.Chrome", std::string()), "com.google.Chrome");
    EXPECT_EQ(CallApps::displayName("com.google.Chrome", std::nullopt), "com.google.Chrome");
    EXPECT_EQ(CallApps::displayName("org.example.Player", std::nullopt), "org.example.Player");
    EXPECT_EQ(CallApps::displayName("com.apple.WebKit", std::nullopt), "Safari");
}

TEST(CallApps, SafariGroup) {
    // Safari's own id leads to the id its catalogue row carries. The match is case-sensitive, and
    // an id without a group comes back unchanged.
    EXPECT_EQ(CallApps::groupId("com.apple.Safari"), "com.apple.WebKit");
    EXPECT_EQ(CallApps::groupId("com.apple.safari"), "com.apple.safari");
    EXPECT_EQ(CallApps::groupId("firefox"), "firefox");
}

TEST(AppIdentifiers, EachLinuxIdNamesOneApplication) {
    std::set<std::string_view> seen;
    for (const auto& entry : AppIdentifiers::table()) {
        // Every row serves a catalogue: the radar's call applications or the automatic titles.
        EXPECT_TRUE(CallApps::app(entry.macId) || AutoTitle::callApps().count(std::string(entry.macId))) << entry.macId;
        for (auto id : entry.linuxIds) {
            // The set spans all rows, so an id listed under two applications fails as well as one
            // listed twice in a row. The reverse lookup below needs this to have one answer.
            EXPECT_TRUE(seen.insert(id).second) << id << " appears twice";
            EXPECT_EQ(AppIdentifiers::macId(id), entry.macId);
        }
    }
    EXPECT_FALSE(AppIdentifiers::macId("us.zoom.xos")); // a macOS id is no Linux id
    // An application without Linux ids gives an empty list.
    EXPECT_TRUE(AppIdentifiers::linuxIds("com.apple.FaceTime").empty());
    auto zoom = AppIdentifiers::linuxIds("us.zoom.xos");
    EXPECT_NE(std::find(zoom.begin(), zoom.end(), "zoom"), zoom.end());
}

TEST(AppIdentifiers, SameApp) {
    EXPECT_TRUE(AppIdentifiers::sameApp("zoom", "us.zoom.xos"));
    EXPECT_TRUE(AppIdentifiers::sameApp("us.zoom.xos", "us.zoom.Zoom"));
    EXPECT_TRUE(AppIdentifiers::sameApp("zoom", "Zoom"));
    EXPECT_TRUE(AppIdentifiers::sameApp("paplay", "paplay"));
    EXPECT_FALSE(AppIdentifiers::sameApp("zoom", "firefox"));
    EXPECT_FALSE(AppIdentifiers::sameApp("system", "zoom"));
    EXPECT_FALSE(AppIdentifiers::sameApp("teams", "teams-for-linux")); // two rows of the catalogue
}
