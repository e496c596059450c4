// The program itself (build/bin/murmelo, copied into an installed-style tree with the contract page)
// under Xvfb with a private session bus (scripts/with-xvfb) and a fake tray watcher in this process:
// it registers its tray item, opens the panel at the first launch and not at later ones, the menu's
// first item and the middle click open and close the panel, a second start hands over and exits (its
// file is transcribed with the trained test model, and the desktop's search finds its record and
// opens it), SIGTERM ends it cleanly. A screenshot of the
// panel goes to build/screenshots/shell-panel.png. The desktop entry is a valid one.
#include "Murmelo/Live/WhisperModel.h"
#include "support/FakeTrayWatcher.h"
#include "support/GuiTest.h"
#include "support/ProgramRun.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using testsupport::occurrences;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::gui::runFor;
using testsupport::gui::runUntil;

namespace {

// The share of pixels in the rectangle that are not black.
double litShare(GdkPixbuf* shot, int x0, int y0, int width, int height) {
    int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    long lit = 0, all = 0;
    for (int y = y0; y < y0 + height && y < gdk_pixbuf_get_height(shot); ++y)
        for (int x = x0; x < x0 + width && x < gdk_pixbuf_get_width(shot); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            ++all;
            if (p[0] + p[1] + p[2] > 30) ++lit;
        }
    return all ? double(lit) / double(all) : 0;
}

// The trained test model where the program's model host looks for this machine's variant (the
// tokenizer in the models folder), and the user default that names it.
void installTestModel(const fs::path& home) {
    const fs::path source = fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/speech-model";
    const fs::path models = home / "data/Murmelo/Models";
    const fs::path folder = models / "models/quarnelinc/ondrel-coreml" / murmelo::WhisperModel::variant();
    fs::create_directories(folder.parent_path());
    fs::copy(source, folder, fs::copy_options::recursive);
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) fs::copy_file(source / name, models / name);
    fs::create_directories(home / "config/Murmelo");
    std::ofstream(home / "config/Murmelo/defaults.json") << "{\"whisperModelFolder\": \"" << folder.string() << "\"}\n";
}

} // namespace

TEST(ShellProgram, TheDesktopEntryIsValidAndOpensAudioVideoAndLinks) {
    const fs::path entry = fs::path(MURMELO_SOURCE_DIR) / "resources/desktop/app.murmelo.Murmelo.desktop";
    const std::string text = readFile(entry);
    for (const char* part : {"Exec=murmelo %U\n", "x-scheme-handler/murmelo;", "audio/mpeg;", "audio/x-wav;", "video/mp4;"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    if (std::system("command -v desktop-file-validate >/dev/null") != 0) GTEST_SKIP() << "no desktop-file-validate";
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
}

TEST(ShellProgram, TrayItemPanelAtFirstLaunchMenuSecondStartAndSigterm) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
    // An installed-style tree: the program finds its bundle from its own path. The program runs with a
    // temporary folder of its own, so the tree is never a copy that is offered the move.
    const testsupport::InstalledProgram program("shell");
    const auto& root = program.root();
    installTestModel(program.home());
    const fs::path talk = root / "talk.wav";
    ASSERT_EQ(std::system(("HOME='" + root.string() + "' espeak-ng -v en-us -s 160 -w '" + talk.string() +
                           "' 'the boy found the old book'").c_str()),
              0);

    testsupport::FakeTrayWatcher watcher;
    ASSERT_TRUE(watcher.connected()) << "no session bus";
    ASSERT_TRUE(runUntil([&] { return watcher.owned; }, 30));

    {
        // First launch: the tray item registers and the panel opens by itself.
        ProgramRun first(program, "first");
        ASSERT_TRUE(runUntil([&] { return watcher.registered(); }, 30)) << first.exited << " " << first.status << " " << first.log();
        ASSERT_TRUE(first.waitFor("shell: panel shown")) << first.log();
        EXPECT_TRUE(first.waitFor("shell: tray item registered", 1, std::chrono::seconds(5))) << first.log();

        // The page draws; the screenshot is for a reader to look at.
        runFor(2.5);
        GdkWindow* screen = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(screen, 0, 0, gdk_window_get_width(screen), gdk_window_get_height(screen));
        ASSERT_TRUE(shot);
        fs::create_directories(fs::path(MURMELO_BINARY_DIR) / "screenshots");
        auto file = fs::path(MURMELO_BINARY_DIR) / "screenshots/shell-panel.png";
        EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
        // Without a tray point the panel hangs below the top-right corner: 400 × 680, 4 points in.
        int width = gdk_pixbuf_get_width(shot);
        EXPECT_GT(litShare(shot, width - 404, 4, 400, 680), 0.9) << file;
        EXPECT_LT(litShare(shot, 0, 0, width - 420, 200), 0.1) << "the rest of the screen is Xvfb's black";
        g_object_unref(shot);

        first.terminate();
        ASSERT_TRUE(first.finish(std::chrono::seconds(30)));
        EXPECT_EQ(first.status, 0);
        EXPECT_NE(first.log().find("shell: terminated"), std::string::npos) << first.log();
    }

    watcher.sender.clear();
    ProgramRun again(program, "again");
    ASSERT_TRUE(runUntil([&] { return watcher.registered(); }, 30)) << again.log();
    ASSERT_TRUE(again.waitFor("shell: launched"));
    runFor(1.5);
    EXPECT_EQ(occurrences(again.log(), "shell: panel shown"), 0u) << "a later launch opens no panel by itself";

    // The menu's first item opens the panel.
    GVariant* menu = watcher.call(watcher.path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_TRUE(menu);
    GVariant* menuPath = nullptr;
    g_variant_get(menu, "(v)", &menuPath);
    std::string menuObject = g_variant_get_string(menuPath, nullptr);
    g_variant_unref(menuPath);
    g_variant_unref(menu);
    const gchar* labels[] = {"label", nullptr};
    GVariant* layout = watcher.call(menuObject, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, labels));
    ASSERT_TRUE(layout);
    GVariant* rootItem = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(rootItem, 2);
    ASSERT_GE(g_variant_n_children(children), 1u);
    GVariant* firstChild = g_variant_get_variant(g_variant_get_child_value(children, 0));
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(firstChild, 0, "i", &id);
    props = g_variant_get_child_value(firstChild, 1);
    const gchar* label = nullptr;
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_STREQ(label, "Open Murmelo");
    GVariant* reply = watcher.call(menuObject, "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
    if (reply) g_variant_unref(reply);
    EXPECT_TRUE(again.waitFor("shell: panel shown")) << again.log();

    // The middle click toggles it: closed now.
    watcher.middleClick();
    EXPECT_TRUE(again.waitFor("shell: panel hidden")) << again.log();

    // A second start hands its files over and exits: the file is transcribed (its jobs go to the
    // page as it goes); one without files reopens the panel.
    {
        ProgramRun second(program, "second", {talk.string()});
        ASSERT_TRUE(second.finish(std::chrono::seconds(15)));
        EXPECT_EQ(second.status, 0) << second.log();
        EXPECT_TRUE(again.waitFor("file: 1 file(s) from openWith")) << again.log();
        EXPECT_TRUE(again.waitFor("file: start WAV of ", 1, std::chrono::seconds(60))) << again.log();
        EXPECT_TRUE(again.waitFor("file: done at ", 1, std::chrono::seconds(120))) << again.log();
        EXPECT_EQ(again.log().find("shell: nothing takes"), std::string::npos) << again.log();
    }
    {
        // The desktop's search finds the file's record (indexed once it closes) by its title and,
        // picked, opens it in the panel.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(bus);
        auto search = [&](const char* method, GVariant* parameters) {
            return g_dbus_connection_call_sync(bus, "app.murmelo.Murmelo", "/app/murmelo/Murmelo/SearchProvider",
                                               "org.gnome.Shell.SearchProvider2", method, parameters, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        };
        std::string id;
        ASSERT_TRUE(runUntil([&] {
            const gchar* terms[] = {"talk", nullptr};
            GVariant* found = search("GetInitialResultSet", g_variant_new("(^as)", terms));
            if (!found) return false;
            GVariant* ids = g_variant_get_child_value(found, 0);
            if (g_variant_n_children(ids) == 1) {
                const char* first = nullptr;
                g_variant_get_child(ids, 0, "&s", &first);
                id = first;
            }
            g_variant_unref(ids);
            g_variant_unref(found);
            return !id.empty();
        }, 20)) << again.log();
        const gchar* none[] = {nullptr};
        GVariant* picked = search("ActivateResult", g_variant_new("(s^asu)", id.c_str(), none, 0u));
        ASSERT_TRUE(picked);
        g_variant_unref(picked);
        EXPECT_TRUE(again.waitFor("library: opened from Spotlight")) << again.log();
        EXPECT_TRUE(again.waitFor("shell: panel shown", 2)) << again.log();
        g_object_unref(bus);
    }
    {
        ProgramRun third(program, "third");
        ASSERT_TRUE(third.finish(std::chrono::seconds(15)));
        EXPECT_EQ(third.status, 0) << third.log();
        EXPECT_TRUE(again.waitFor("shell: panel shown", 3)) << again.log();
    }

    g_variant_unref(props);
    g_variant_unref(firstChild);
    g_variant_unref(children);
    g_variant_unref(rootItem);
    g_variant_unref(layout);

    again.terminate();
    ASSERT_TRUE(again.finish(std::chrono::seconds(30)));
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.log().find("shell: terminated"), std::string::npos);
}
