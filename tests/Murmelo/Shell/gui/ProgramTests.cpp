// The program itself (build/bin/murmelo, copied into an installed-style tree with the contract page)
// under Xvfb with a private session bus (scripts/with-xvfb) and a fake tray watcher in this process:
// it registers its tray item, opens the panel at the first launch and not at later ones, the menu's
// first item and the middle click open and close the panel, a second start hands over and exits (its
// file is transcribed with the trained test model), SIGTERM ends it cleanly. A screenshot of the
// panel goes to build/screenshots/shell-panel.png. The desktop entry is a valid one.
#include "Murmelo/Live/WhisperModel.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pumpFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    pumpUntil([&] { return std::chrono::steady_clock::now() > end; }, span + std::chrono::seconds(1));
}

const char* watcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

// Owns org.kde.StatusNotifierWatcher and keeps the last item that registered.
struct FakeWatcher {
    GDBusConnection* bus = nullptr;
    guint object = 0;
    guint name = 0;
    bool owned = false;
    std::string sender;
    std::string path;

    FakeWatcher() {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
        static const GDBusInterfaceVTable table{
            +[](GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeWatcher*>(data);
                if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
                    const gchar* service = nullptr;
                    g_variant_get(parameters, "(&s)", &service);
                    self->sender = sender;
                    self->path = service && service[0] == '/' ? service : "/StatusNotifierItem";
                    std::string full = self->sender + self->path;
                    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                                  "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                gpointer data) -> GVariant* {
                auto* self = static_cast<FakeWatcher*>(data);
                if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
                if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
                GVariantBuilder items;
                g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
                if (!self->sender.empty()) g_variant_builder_add(&items, "s", (self->sender + self->path).c_str());
                return g_variant_builder_end(&items);
            },
            nullptr,
            {}};
        object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &table, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        name = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                            +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeWatcher*>(data)->owned = true; },
                                            nullptr, this, nullptr);
    }
    ~FakeWatcher() {
        if (name) g_bus_unown_name(name);
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (bus) g_object_unref(bus);
    }

    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, sender.c_str(), path.c_str(), interface, method, parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Program {
    GSubprocess* process = nullptr;
    fs::path log;
    bool exited = false;
    int status = -1;

    Program(const fs::path& exe, const fs::path& home, const fs::path& logFile, const std::vector<std::string>& args = {}) : log(logFile) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
        g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
        for (const char* folder : {"cache", "data", "config", "state"}) {
            std::string key = std::string("XDG_") + (std::string(folder) == "cache" ? "CACHE" : std::string(folder) == "data" ? "DATA" : std::string(folder) == "config" ? "CONFIG" : "STATE") + "_HOME";
            g_subprocess_launcher_setenv(launcher, key.c_str(), (home / folder).c_str(), TRUE);
        }
        g_subprocess_launcher_setenv(launcher, "GDK_BACKEND", "x11", TRUE);
        g_subprocess_launcher_setenv(launcher, "LANGUAGE", "en", TRUE);
        g_subprocess_launcher_setenv(launcher, "LANG", "C.UTF-8", TRUE);
        g_subprocess_launcher_setenv(launcher, "MESA_SHADER_CACHE_DISABLE", "true", TRUE);
        // A temporary folder of its own, so that the program's tree never counts as a copy run from
        // the temporary folder, wherever the checkout lies.
        fs::create_directories(home / "tmp");
        g_subprocess_launcher_setenv(launcher, "TMPDIR", (home / "tmp").c_str(), TRUE);
        g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
        std::vector<const char*> argv{exe.c_str()};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        g_subprocess_wait_async(process, nullptr, +[](GObject*, GAsyncResult*, gpointer data) {
            auto* self = static_cast<Program*>(data);
            self->exited = true;
            self->status = g_subprocess_get_if_exited(self->process) ? g_subprocess_get_exit_status(self->process) : -1;
        }, this);
    }
    ~Program() {
        if (process && !exited) {
            g_subprocess_force_exit(process);
            pumpUntil([&] { return exited; }, std::chrono::seconds(5));
        }
        if (process) g_object_unref(process);
    }
    std::string output() const { return readFile(log); }
    bool waitFor(const std::string& line, size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return pumpUntil([&] { return occurrences(output(), line) >= count; }, limit);
    }
    void terminate() { g_subprocess_send_signal(process, SIGTERM); }
};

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
    auto root = fs::path(::testing::TempDir()) / ("shell-program-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // An installed-style tree: the program finds its bundle from its own path. The program runs with a
    // temporary folder of its own, so the tree is never a copy that is offered the move.
    const auto tree = fs::path(MURMELO_BINARY_DIR) / ("shell-tree-" + std::to_string(::getpid()));
    fs::remove_all(tree);
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share/murmelo");
    fs::copy_file(fs::path(MURMELO_BINARY_DIR) / "bin/murmelo", tree / "bin/murmelo");
    fs::copy(fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web", tree / "share/murmelo/web", fs::copy_options::recursive);
    for (const char* folder : {"cache", "data", "config", "state"}) fs::create_directories(root / "home" / folder);
    const fs::path exe = tree / "bin/murmelo";
    installTestModel(root / "home");
    const fs::path talk = root / "talk.wav";
    ASSERT_EQ(std::system(("HOME='" + root.string() + "' espeak-ng -v en-us -s 160 -w '" + talk.string() +
                           "' 'the boy found the old book'").c_str()),
              0);

    FakeWatcher watcher;
    ASSERT_TRUE(watcher.bus) << "no session bus";
    ASSERT_TRUE(pumpUntil([&] { return watcher.owned; }));

    {
        // First launch: the tray item registers and the panel opens by itself.
        Program first(exe, root / "home", root / "first.log");
        ASSERT_TRUE(pumpUntil([&] { return !watcher.sender.empty(); })) << first.exited << " " << first.status << " " << first.output();
        ASSERT_TRUE(first.waitFor("shell: panel shown")) << first.output();
        EXPECT_TRUE(first.waitFor("shell: tray item registered", 1, std::chrono::seconds(5))) << first.output();

        // The page draws; the screenshot is for a reader to look at.
        pumpFor(std::chrono::milliseconds(2500));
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
        ASSERT_TRUE(pumpUntil([&] { return first.exited; }));
        EXPECT_EQ(first.status, 0);
        EXPECT_NE(first.output().find("shell: terminated"), std::string::npos) << first.output();
    }

    watcher.sender.clear();
    Program again(exe, root / "home", root / "again.log");
    ASSERT_TRUE(pumpUntil([&] { return !watcher.sender.empty(); })) << again.output();
    ASSERT_TRUE(again.waitFor("shell: launched"));
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(occurrences(again.output(), "shell: panel shown"), 0u) << "a later launch opens no panel by itself";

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
    EXPECT_TRUE(again.waitFor("shell: panel shown")) << again.output();

    // The middle click toggles it: closed now.
    reply = watcher.call(watcher.path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 10, 10));
    if (reply) g_variant_unref(reply);
    EXPECT_TRUE(again.waitFor("shell: panel hidden")) << again.output();

    // A second start hands its files over and exits: the file is transcribed (its jobs go to the
    // page as it goes); one without files reopens the panel.
    {
        Program second(exe, root / "home", root / "second.log", {talk.string()});
        ASSERT_TRUE(pumpUntil([&] { return second.exited; }, std::chrono::seconds(15)));
        EXPECT_EQ(second.status, 0) << second.output();
        EXPECT_TRUE(again.waitFor("file: 1 file(s) from openWith")) << again.output();
        EXPECT_TRUE(again.waitFor("file: start WAV of ", 1, std::chrono::seconds(60))) << again.output();
        EXPECT_TRUE(again.waitFor("file: done at ", 1, std::chrono::seconds(120))) << again.output();
        EXPECT_EQ(again.output().find("shell: nothing takes"), std::string::npos) << again.output();
    }
    {
        Program third(exe, root / "home", root / "third.log");
        ASSERT_TRUE(pumpUntil([&] { return third.exited; }, std::chrono::seconds(15)));
        EXPECT_EQ(third.status, 0) << third.output();
        EXPECT_TRUE(again.waitFor("shell: panel shown", 2)) << again.output();
    }

    g_variant_unref(props);
    g_variant_unref(firstChild);
    g_variant_unref(children);
    g_variant_unref(rootItem);
    g_variant_unref(layout);

    again.terminate();
    ASSERT_TRUE(pumpUntil([&] { return again.exited; }));
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.output().find("shell: terminated"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove_all(tree, ignored);
}
