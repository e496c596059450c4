/*
 * Checks how audio streams are turned into applications, without a real sound server. The fixture
 * writes desktop entries and a small /proc tree to a scratch folder, fills a fake backend with
 * streams, and hands all of it over in one Environment. The groups, list and isPlaying calls then
 * read the streams through that backend, while owner is tested directly on loaded entries. Tests
 * may replace the streams or make the next backend step fail before they call. Stream indexes and
 * process ids tie the fixture to the expected results, so they change together.
 */
#include "Murmelo/Live/AudioApps.h"

#include "support/FakeAudioServer.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace murmelo;
using platform::audio::AudioError;
using testsupport::ScratchFolder;
using testsupport::audio::FakeAudioBackend;
namespace fs = std::filesystem;

namespace {

using Props = std::map<std::string, std::string>;

// Empty arguments leave the property out altogether: app(700, "") carries just the process id,
// which forces the lookup through /proc.
Props app(int pid, std::string binary, std::string name = "") {
    Props p{{"application.process.id", std::to_string(pid)}};
    if (!binary.empty()) p["application.process.binary"] = binary;
    if (!name.empty()) p["application.name"] = name;
    return p;
}

class AudioAppsTest : public ::testing::Test {
protected:
    AudioAppsTest() {
        const fs::path apps = folder / "share" / "applications";
        fs::create_directories(apps / "vendor");
        // The action section has a Name and Exec of its own; the application must still be called
        // Firefox.
        ScratchFolder::write(apps / "org.mozilla.firefox.desktop",
                             "[Desktop Entry]\nType=Application\nName=Firefox\nIcon=firefox\nExec=/usr/lib/firefox/firefox %u\n"
                             "[Desktop Action new-window]\nName=New Window\nExec=/usr/bin/other\n");
        // The Russian name applies because env.languages holds ru-RU; loading without languages
        // gives "Videos".
        ScratchFolder::write(apps / "org.gnome.Totem.desktop",
                             "[Desktop Entry]\nName=Videos\nName[ru]=Видео\nExec=totem %U\nIcon=org.gnome.Totem\n");
        // The command starts with env and an assignment, so the program to match is the third
        // word, zoom.
        ScratchFolder::write(apps / "Zoom.desktop", "[Desktop Entry]\nName=Zoom\nExec=env QT_SCALE=1 /usr/bin/zoom %U\n");
        // A file in a subfolder gets the id "vendor-tool", the path joined by a dash. NoDisplay
        // still lets the entry name the application but keeps it from being regular.
        ScratchFolder::write(apps / "vendor" / "tool.desktop", "[Desktop Entry]\nName=Helper\nNoDisplay=true\nExec=helperd\n");
        ScratchFolder::write(apps / "gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\nExec=gone\n");

        // A process without the binary property, and one in a Flatpak sandbox.
        fs::create_directories(folder / "proc" / "700");
        // The link's target need not exist; only its last part, "myplayer", is used as id and
        // name.
        fs::create_symlink("/opt/app/bin/myplayer", folder / "proc" / "700" / "exe");
        fs::create_directories(folder / "proc" / "800" / "root");
        ScratchFolder::write(folder / "proc" / "800" / "root" / ".flatpak-info", "[Application]\nname=com.example.Flat\n");

        env.backend = &fake;
        env.dataFolders = {folder / "share"};
        env.languages = {"ru-RU"};
        env.proc = folder / "proc";
        // The same process id as stream 3, which is therefore left out of the groups.
        env.ownPid = 100;

        // Playback takes index, sink, properties and a paused flag; record takes index, source, a
        // monitor flag and properties. The process ids match the /proc folders above where one is
        // needed.
        fake.clients = {
            FakeAudioBackend::playback(1, 0, app(200, "firefox", "Firefox")),
            FakeAudioBackend::playback(2, 0, app(201, "firefox", "Firefox"), true), // a paused second stream
            FakeAudioBackend::playback(3, 0, app(100, "murmelo")),                   // ours
            FakeAudioBackend::playback(4, 0, {{"application.process.id", "300"}, {"application.id", "org.gnome.Totem.desktop"}}, true),
            FakeAudioBackend::playback(5, 0, app(400, "paplay", "Tone")),
            FakeAudioBackend::playback(6, 0, app(500, "bgservice"), true),
            FakeAudioBackend::playback(7, 0, app(700, "")),
            FakeAudioBackend::playback(8, 0, app(800, "flatplayer")),
            FakeAudioBackend::playback(9, 0, {}), // nobody to name
            FakeAudioBackend::playback(11, platform::audio::noIndex, app(900, "helperd")), // not linked yet
            FakeAudioBackend::record(20, 2, false, app(600, "zoom")),
            FakeAudioBackend::record(21, 0, true, app(400, "paplay")),      // records a monitor
            FakeAudioBackend::record(22, 2, false, app(200, "firefox")),
        };
    }

    ScratchFolder folder;
    FakeAudioBackend fake;
    // Holds a pointer to fake, so it is declared after it and destroyed before it.
    AudioApps::Environment env;
};

} // namespace

TEST_F(AudioAppsTest, StreamsAreGroupedByApplication) {
    // The predicate picks the applications whose recording is looked at. Firefox does record in
    // stream 22, but with only Zoom asked for its capturing flag stays false.
    auto groups = AudioApps::groups([](const std::string& id) { return id == "Zoom"; }, env);
    struct Expected {
        std::string id, name;
        bool regular, playing, capturing;
        std::vector<uint32_t> objects;
    };
    // Thirteen streams become eight groups, in the order of their first stream. Stream 3 is our
    // own and stream 9 has no owner. Recording streams add no objects, so Zoom, which only
    // records, has an empty list, and an unlinked stream counts as not playing.
    const std::vector<Expected> expected = {
        {"org.mozilla.firefox", "Firefox", true, true, false, {1, 2}}, // by the Exec line; not asked for input
        {"org.gnome.Totem", "Видео", true, false, false, {4}},        // by application.id, named in Russian
        {"paplay", "Tone", false, true, false, {5}},
        {"bgservice", "bgservice", false, false, false, {6}},
        {"myplayer", "myplayer", false, true, false, {7}},                 // from /proc/PID/exe
        {"com.example.Flat", "com.example.Flat", false, true, false, {8}}, // from the sandbox's info
        {"vendor-tool", "Helper", false, false, false, {11}},
        {"Zoom", "Zoom", true, false, true, {}},
    };
    // Must stop the test on a mismatch, because the loop indexes groups by the expected size.
    ASSERT_EQ(groups.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(groups[i].id, expected[i].id);
        EXPECT_EQ(groups[i].name, expected[i].name);
        EXPECT_EQ(groups[i].regular, expected[i].regular);
        EXPECT_EQ(groups[i].playing, expected[i].playing);
        EXPECT_EQ(groups[i].capturing, expected[i].capturing);
        EXPECT_EQ(groups[i].objects, expected[i].objects);
    }
    EXPECT_EQ(groups[0].icon, "firefox");

    // Asking for all applications turns Firefox on through stream 22, but not paplay, whose stream
    // 21 reads a monitor.
    auto asked = AudioApps::groups([](const std::string&) { return true; }, env);
    EXPECT_TRUE(asked[0].capturing) << "firefox records the microphone";
    EXPECT_FALSE(asked[2].capturing) << "recording a monitor is no microphone use";
}

TEST_F(AudioAppsTest, ListHoldsRegularAndPlayingApplicationsPlayingFirst) {
    std::vector<std::pair<std::string, bool>> listed;
    for (const auto& g : AudioApps::list(env)) listed.emplace_back(g.id, g.playing);
    // bgservice and vendor-tool are missing, being neither regular nor playing. Within each half
    // the order follows the display name, not the id: paplay comes last among the playing ones
    // because it sorts as "Tone".
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                          {"com.example.Flat", true},
                          {"org.mozilla.firefox", true},
                          {"myplayer", true},
                          {"paplay", true}, // "Tone"
                          {"Zoom", false},
                          {"org.gnome.Totem", false}, // "Видео"
                      }));
    // The paused stream 2 is listed too, so the whole application is covered when it resumes.
    EXPECT_EQ(AudioApps::list(env)[1].processObjects, (std::vector<uint32_t>{1, 2}));
}

TEST_F(AudioAppsTest, SilentEntriesSortByNameIgnoringCase) {
    // The server gives b first, and plain byte order would also put "B" before "a", so only a sort
    // that ignores case passes. Both streams are paused; the entries written below make them
    // regular, which keeps them in the list.
    fake.clients = {FakeAudioBackend::playback(1, 0, {{"application.id", "b"}, {"application.process.id", "5"}}, true),
                    FakeAudioBackend::playback(2, 0, {{"application.id", "a"}, {"application.process.id", "6"}}, true)};
    const fs::path apps = folder / "share" / "applications";
    ScratchFolder::write(apps / "b.desktop", "[Desktop Entry]\nName=B\n");
    ScratchFolder::write(apps / "a.desktop", "[Desktop Entry]\nName=a\n");
    auto list = AudioApps::list(env);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[1].name, "B");
}

TEST_F(AudioAppsTest, IsPlaying) {
    EXPECT_TRUE(AudioApps::isPlaying(std::vector<uint32_t>{1}, env));
    EXPECT_FALSE(AudioApps::isPlaying(std::vector<uint32_t>{2, 4}, env)) << "paused streams";
    EXPECT_FALSE(AudioApps::isPlaying(std::vector<uint32_t>{11}, env)) << "not linked yet";
    // Without a list the question is whether any application other than this program plays.
    EXPECT_TRUE(AudioApps::isPlaying(std::nullopt, env));
    fake.clients = {FakeAudioBackend::playback(3, 0, app(100, "murmelo"))};
    EXPECT_FALSE(AudioApps::isPlaying(std::nullopt, env)) << "only this program plays";
    // Naming our own stream explicitly lifts that exclusion.
    EXPECT_TRUE(AudioApps::isPlaying(std::vector<uint32_t>{3}, env));
}

TEST_F(AudioAppsTest, AnUnreadableServerGivesNothing) {
    // The connection succeeds here and the reading fails after it, unlike the two cases below. The
    // error must end in an empty result, not reach the caller.
    fake.failNext("streams", AudioError("pa_context_get_sink_input_info_list", 11));
    EXPECT_TRUE(AudioApps::list(env).empty());
    fake.failNext("connect", AudioError("pa_context_connect", 6));
    EXPECT_TRUE(AudioApps::groups({}, env).empty());
    fake.failNext("connect", AudioError("pa_context_connect", 6));
    EXPECT_FALSE(AudioApps::isPlaying(std::vector<uint32_t>{1}, env));
    // Counts connections after both kinds of failure: the one opened before the failed read must
    // be closed as well.
    EXPECT_EQ(fake.liveConnections(), 0);
}

TEST_F(AudioAppsTest, OwnerPrefersWhatTheApplicationSaysItIs) {
    // No languages are passed, so the names are the untranslated ones.
    const auto entries = DesktopEntries::load(env.dataFolders, {});
    struct Case {
        Props properties;
        std::string id, name;
        bool regular;
    };
    // A declared id wins over the binary, even when no entry exists for it: org.example.NoEntry
    // keeps its id, takes the stream's name and is not regular, although its binary would match
    // Firefox. A matched entry's name replaces the stream's, as with the ALSA one. A name alone
    // gives no owner.
    const std::vector<Case> cases = {
        {{{"application.id", "org.gnome.Totem"}, {"application.process.binary", "firefox"}}, "org.gnome.Totem", "Videos", true},
        {{{"pipewire.access.portal.app_id", "org.mozilla.firefox"}, {"application.process.binary", "x"}},
         "org.mozilla.firefox", "Firefox", true},
        {{{"application.id", "org.example.NoEntry"}, {"application.name", "Example"}, {"application.process.binary", "firefox"}},
         "org.example.NoEntry", "Example", false},
        {{{"application.process.binary", "zoom"}, {"application.name", "ALSA plug-in [zoom]"}}, "Zoom", "Zoom", true},
        {{{"application.process.binary", "gone"}}, "gone", "gone", false}, // a hidden entry names nothing
        {{{"application.name", "Nameless"}}, "", "", false},
    };
    for (const auto& c : cases) {
        // Only the properties are filled in, and none of the cases has a process id, so /proc has
        // nothing to add to the result.
        platform::audio::ClientStream s;
        s.properties = c.properties;
        auto o = AudioApps::owner(s, entries, env.proc);
        EXPECT_EQ(o.id, c.id);
        EXPECT_EQ(o.name, c.name);
        EXPECT_EQ(o.regular, c.regular) << c.id;
    }
}
