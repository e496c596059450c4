// The program itself (build/bin/murmelo in an installed-style tree) under Xvfb with a private session
// bus (scripts/with-xvfb) and a fake tray watcher: links and requests of later starts reach the
// running program. Its page is the contract page with a script that answers cards as a person would:
// a start card "once" (the page's own start after it, which would load the speech model, is left to
// the delegate tests), the first copy card refused, later ones "once".
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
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

const char* pageScript = R"(const post = (cmd, args) => window.webkit.messageHandlers.mrm.postMessage({ cmd, args });
let copies = 0;
async function onEvent(event) {
  if (event.type !== "ask" || !event.ask) return;
  const card = event.ask;
  if (card.kind === "copy") {
    await post("ask:answer", { id: card.id, answer: copies++ === 0 ? "dismiss" : "once" });
    return;
  }
  await post("ask:answer", { id: card.id, answer: "once" });
}
async function main() {
  try { await post("getState", { route: "main" }); } catch (e) {}
  window.__mrmEmit = onEvent;
}
main();
)";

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

// Owns org.kde.StatusNotifierWatcher, so that the program's tray item has a host.
struct FakeWatcher {
    GDBusConnection* bus = nullptr;
    guint object = 0;
    guint name = 0;
    bool owned = false;
    bool registered = false;

    FakeWatcher() {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
        static const GDBusInterfaceVTable table{
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                GDBusMethodInvocation* invocation, gpointer data) {
                if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) static_cast<FakeWatcher*>(data)->registered = true;
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer) -> GVariant* {
                if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
                if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
                return g_variant_new_strv(nullptr, 0);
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

// One start of the program, its output and its errors in files of their own.
struct Program {
    GSubprocess* process = nullptr;
    fs::path out;
    fs::path err;
    bool exited = false;
    int status = -1;

    Program(const fs::path& exe, const fs::path& home, const fs::path& name, const std::vector<std::string>& args = {})
        : out(name.string() + ".out"), err(name.string() + ".err") {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_STATE_HOME", (home / "state").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "GDK_BACKEND", "x11", TRUE);
        g_subprocess_launcher_setenv(launcher, "LANGUAGE", "en", TRUE);
        g_subprocess_launcher_setenv(launcher, "LANG", "C.UTF-8", TRUE);
        g_subprocess_launcher_setenv(launcher, "MESA_SHADER_CACHE_DISABLE", "true", TRUE);
        fs::create_directories(home / "tmp");
        g_subprocess_launcher_setenv(launcher, "TMPDIR", (home / "tmp").c_str(), TRUE);
        g_subprocess_launcher_set_stdout_file_path(launcher, out.c_str());
        g_subprocess_launcher_set_stderr_file_path(launcher, err.c_str());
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
    std::string output() const { return readFile(out); }
    std::string errors() const { return readFile(err); }
    // The program's log goes to its standard error.
    std::string log() const { return output() + errors(); }
    bool waitFor(const std::string& line, size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return pumpUntil([&] { return occurrences(log(), line) >= count; }, limit);
    }
    bool finish(std::chrono::seconds limit = std::chrono::seconds(20)) {
        return pumpUntil([&] { return exited; }, limit);
    }
};

} // namespace

TEST(AutomationProgram, LinksAndRequestsOfLaterStartsReachTheRunningProgram) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
    const auto root = fs::path(::testing::TempDir()) / ("automation-program-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto tree = fs::path(MURMELO_BINARY_DIR) / ("automation-tree-" + std::to_string(::getpid()));
    fs::remove_all(tree);
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share/murmelo");
    fs::copy_file(fs::path(MURMELO_BINARY_DIR) / "bin/murmelo", tree / "bin/murmelo");
    fs::copy(fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web", tree / "share/murmelo/web", fs::copy_options::recursive);
    std::ofstream(tree / "share/murmelo/web/app.js", std::ios::trunc) << pageScript;
    const auto home = root / "home";
    for (const char* folder : {"cache", "data", "config", "state"}) fs::create_directories(home / folder);
    const fs::path exe = tree / "bin/murmelo";

    FakeWatcher watcher;
    ASSERT_TRUE(watcher.bus) << "no session bus";
    ASSERT_TRUE(pumpUntil([&] { return watcher.owned; }));

    // A link given at launch waits for the installers and is handled once; the page answers its card.
    Program first(exe, home, root / "first", {"murmelo://start?app=meet"});
    ASSERT_TRUE(first.waitFor("shell: launched")) << first.log();
    ASSERT_TRUE(first.waitFor("automation: start card from unknown (run: once)")) << first.log();
    {
        const auto log = first.log();
        EXPECT_EQ(occurrences(log, "automation: start meet from unknown (ask)"), 1u) << log;
        EXPECT_LT(log.find("automation: start meet from unknown (ask)"), log.find("shell: launched")) << log;
    }
    pumpFor(std::chrono::milliseconds(2500)); // past the repeat limit of links

    // A link from a second start: the second start ends at once, the running one asks on the page.
    {
        Program second(exe, home, root / "second", {"murmelo://start?app=zoom"});
        ASSERT_TRUE(second.finish()) << second.log();
        EXPECT_EQ(second.status, 0) << second.log();
        EXPECT_TRUE(first.waitFor("automation: start zoom from unknown (ask)")) << first.log();
        EXPECT_TRUE(first.waitFor("automation: start card from unknown (run: once)", 2)) << first.log();
    }
    // Stop runs without asking.
    {
        Program stop(exe, home, root / "stop", {"murmelo://stop"});
        ASSERT_TRUE(stop.finish()) << stop.log();
        EXPECT_EQ(stop.status, 0);
        EXPECT_TRUE(first.waitFor("automation: stop from unknown (run)")) << first.log();
        pumpFor(std::chrono::milliseconds(500));
        EXPECT_EQ(occurrences(first.log(), "card from unknown"), 2u) << "no card for stop\n" << first.log();
    }

    // A request asks first; the page refuses: nothing on the output, a failure.
    {
        Program latest(exe, home, root / "latest", {"--latest", "--format", "markdown"});
        ASSERT_TRUE(latest.finish(std::chrono::seconds(30))) << latest.log();
        EXPECT_EQ(latest.status, 1) << latest.log();
        EXPECT_EQ(latest.output(), "");
        EXPECT_NE(latest.errors().find("refused"), std::string::npos) << latest.errors();
        EXPECT_TRUE(first.waitFor("automation: latest from unknown (ask)")) << first.log();
        EXPECT_TRUE(first.waitFor("automation: copy card from unknown (run: dismiss)")) << first.log();
    }
    // Answered, with nothing in the library: still no text, and the reason on the error output.
    {
        Program latest(exe, home, root / "latest-again", {"--latest"});
        ASSERT_TRUE(latest.finish(std::chrono::seconds(30))) << latest.log();
        EXPECT_TRUE(first.waitFor("automation: copy card from unknown (run: once)")) << first.log();
        EXPECT_EQ(latest.status, 1) << latest.log();
        EXPECT_EQ(latest.output(), "");
        EXPECT_NE(latest.errors(), "");
    }
    // A malformed request never reaches the running program.
    {
        Program bad(exe, home, root / "bad", {"--latest", "--format", "html"});
        ASSERT_TRUE(bad.finish()) << bad.log();
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.errors().find("unknown format: html"), std::string::npos) << bad.errors();
        EXPECT_EQ(bad.output(), "");
    }

    g_subprocess_send_signal(first.process, SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.log().find("shell: terminated"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove_all(tree, ignored);
}
