#pragma once
// The program itself (build/bin/murmelo) as the gui tests run it: copied into an installed-style tree,
// so that it finds its bundle from its own path, and started with a home of its own while the test
// turns the default main context (tests/support/GuiTest.h).
#include "support/GuiTest.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace testsupport {

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A fresh tree below the build folder (bin/murmelo, share/murmelo/web with the contract page) and a
// fresh folder `root` for the runs' files with an empty `home` in it; both removed at the end.
class InstalledProgram {
public:
    explicit InstalledProgram(const std::string& name)
        : root_(std::filesystem::path(::testing::TempDir()) / (name + "-program-" + std::to_string(::getpid()))),
          tree_(std::filesystem::path(MURMELO_BINARY_DIR) / (name + "-tree-" + std::to_string(::getpid()))) {
        namespace fs = std::filesystem;
        fs::remove_all(root_);
        fs::remove_all(tree_);
        fs::create_directories(tree_ / "bin");
        fs::create_directories(tree_ / "share/murmelo");
        fs::copy_file(fs::path(MURMELO_BINARY_DIR) / "bin/murmelo", exe());
        fs::copy(fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web", web(), fs::copy_options::recursive);
        for (const char* folder : {"cache", "data", "config", "state"}) fs::create_directories(home() / folder);
    }
    ~InstalledProgram() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        std::filesystem::remove_all(tree_, ignored);
    }
    InstalledProgram(const InstalledProgram&) = delete;
    InstalledProgram& operator=(const InstalledProgram&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path exe() const { return tree_ / "bin/murmelo"; }
    std::filesystem::path web() const { return tree_ / "share/murmelo/web"; }

private:
    std::filesystem::path root_;
    std::filesystem::path tree_;
};

// One start of the program, with HOME, the XDG folders and a temporary folder of its own in the
// program's home; its output and its errors (where its log goes) in root/`name`.out and .err. Ended
// by force at the end when it still runs.
class ProgramRun {
public:
    ProgramRun(const InstalledProgram& program, const std::string& name, const std::vector<std::string>& args = {})
        : out_(program.root() / (name + ".out")), err_(program.root() / (name + ".err")) {
        const auto home = program.home();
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
        // A temporary folder of its own, so that the program's tree never counts as a copy run from
        // the temporary folder, wherever the checkout lies.
        std::filesystem::create_directories(home / "tmp");
        g_subprocess_launcher_setenv(launcher, "TMPDIR", (home / "tmp").c_str(), TRUE);
        g_subprocess_launcher_set_stdout_file_path(launcher, out_.c_str());
        g_subprocess_launcher_set_stderr_file_path(launcher, err_.c_str());
        const auto exe = program.exe();
        std::vector<const char*> argv{exe.c_str()};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        g_subprocess_wait_async(process_, nullptr, +[](GObject*, GAsyncResult*, gpointer data) {
            auto* self = static_cast<ProgramRun*>(data);
            self->exited = true;
            self->status = g_subprocess_get_if_exited(self->process_) ? g_subprocess_get_exit_status(self->process_) : -1;
        }, this);
    }
    ~ProgramRun() {
        if (process_ && !exited) {
            g_subprocess_force_exit(process_);
            gui::runUntil([&] { return exited; }, 5);
        }
        if (process_) g_object_unref(process_);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    std::string output() const { return readFile(out_); }
    std::string errors() const { return readFile(err_); }
    std::string log() const { return output() + errors(); }

    // Until `line` stands `count` times in the log.
    bool waitFor(const std::string& line, size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return gui::runUntil([&] { return occurrences(log(), line) >= count; }, seconds(limit));
    }
    bool finish(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return gui::runUntil([&] { return exited; }, seconds(limit));
    }
    void terminate() { g_subprocess_send_signal(process_, SIGTERM); }

    bool exited = false;
    int status = -1;

private:
    static double seconds(std::chrono::milliseconds span) { return std::chrono::duration<double>(span).count(); }

    GSubprocess* process_ = nullptr;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

} // namespace testsupport
