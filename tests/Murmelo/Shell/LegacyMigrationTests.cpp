/*
 * Checks how data and settings under a former name are taken over by the current one. Each test
 * lays out a scratch folder with a data folder, a former defaults file and current defaults, runs
 * the migration and then looks at the files, the defaults and the logged lines. Running it twice
 * on the same `Migration` stands for two program starts, since folders and defaults persist
 * between the runs. Former programs are faked except in the last test, which starts a real
 * process.
 */
#include "Murmelo/Shell/LegacyMigration.h"
#include "Murmelo/Shell/Processes.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>

// Passed to `posix_spawn` so that the child inherits this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

using murmelo::shell::LegacyMigration;
using murmelo::shell::Processes;
using murmelo::shell::RunningProgram;
using testsupport::ScratchFolder;

namespace {

// Former programs that end when asked, or never.
struct FakeProcesses : Processes {
    std::map<pid_t, bool> programs; // pid → ends on SIGTERM
    // Kept apart from `programs`, so a test can end a stubborn program between two starts by
    // adding its pid here.
    std::set<pid_t> ended;
    std::vector<pid_t> terminated;
    std::vector<RunningProgram> find(std::string_view name) override {
        std::vector<RunningProgram> found;
        // Answers to this one name only, so a search for another name finds nothing.
        if (name != "parlivo") return found;
        for (auto& [pid, ends] : programs)
            if (!ended.count(pid)) found.push_back({pid, "/opt/Parlivo/bin/parlivo"});
        return found;
    }
    void terminate(pid_t pid) override {
        // Recorded even if the program ignores the request, so a test can tell "asked but stayed"
        // from "never asked".
        terminated.push_back(pid);
        if (programs[pid]) ended.insert(pid);
    }
    bool running(pid_t pid) override { return programs.count(pid) && !ended.count(pid); }
};

// One scratch installation with both names side by side. `root` comes first because the paths
// below are built from it, and it is also the last to be destroyed.
struct Migration {
    ScratchFolder root;
    std::filesystem::path data = root / "data";
    std::filesystem::path formerDefaults = root / "config/Parlivo/defaults.json";
    platform::defaults::FileDefaults defaults{root / "config/Murmelo/defaults.json"};
    FakeProcesses processes;
    std::vector<std::string> lines;
    int pauses = 0;
    // Off, a pause is only counted and returns at once, so the fakes cost no time. A real process
    // needs it on to get time to end.
    bool realPause = false;

    Migration() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(formerDefaults.parent_path());
    }
    // Runs one program start. Without an argument the fake processes are used.
    void run(Processes* other = nullptr) {
        LegacyMigration::Environment env{data,
                                         formerDefaults,
                                         defaults,
                                         other ? *other : processes,
                                         [this](std::string_view line) { lines.emplace_back(line); },
                                         [this](std::chrono::milliseconds pause) {
                                             ++pauses;
                                             if (realPause) std::this_thread::sleep_for(pause);
                                         },
                                         std::chrono::milliseconds(1000)};
        LegacyMigration::run(env);
    }
    // True if a line begins with `start`: `rfind` with position 0 can match at the beginning only.
    bool logged(std::string_view start) const {
        for (const auto& line : lines)
            if (line.rfind(start, 0) == 0) return true;
        return false;
    }
};

} // namespace

TEST(LegacyMigration, MovesTheFolderAndCarriesTheSettingsOverOnce) {
    Migration m;
    std::filesystem::create_directories(m.data / "Parlivo/Models/base");
    ScratchFolder::write(m.data / "Parlivo/Library.json", "[]");
    // Four entries with a different fate each: a key that holds the former name, a value already
    // set, a plain value and a path inside the folder that moves.
    ScratchFolder::write(m.formerDefaults, R"({"NSWindow Frame ParlivoPinnedPanel":"1 2 3 4","theme":"dark",
        "soundsOn":false,"whisperModelFolder":")" + (m.data / "Parlivo/Models/base").string() + R"("})");
    m.defaults.set("theme", "light");

    m.run();
    EXPECT_FALSE(std::filesystem::exists(m.data / "Parlivo"));
    EXPECT_EQ(ScratchFolder::read(m.data / "Murmelo/Library.json"), "[]");
    EXPECT_EQ(m.defaults.string("NSWindow Frame MurmeloPinnedPanel"), "1 2 3 4");
    // The entry arrives under the renamed key only, not under both.
    EXPECT_FALSE(m.defaults.object("NSWindow Frame ParlivoPinnedPanel"));
    EXPECT_EQ(m.defaults.string("theme"), "light"); // a present value is kept
    EXPECT_EQ(m.defaults.boolean("soundsOn"), false);
    // The path pointed into the former folder, so it is rewritten to where the model lies after
    // the move.
    EXPECT_EQ(m.defaults.string("whisperModelFolder"), (m.data / "Murmelo/Models/base").string());
    // Written by the first run; the run further down shows that the settings are not copied again.
    EXPECT_EQ(m.defaults.boolean("migratedFromParlivo"), true);
    EXPECT_TRUE(m.logged("migration: moved "));
    // Every former entry counts, also the one a present value kept out.
    EXPECT_TRUE(m.logged("migration: 4 settings carried over from app.parlivo.Parlivo"));

    // A second start copies nothing, but moves a folder that has come back while the new is gone.
    m.lines.clear();
    // The former file still holds `soundsOn`, so a second copy would bring it back and be noticed.
    m.defaults.remove("soundsOn");
    std::filesystem::rename(m.data / "Murmelo", m.data / "Parlivo");
    m.run();
    EXPECT_FALSE(m.defaults.object("soundsOn"));
    EXPECT_FALSE(m.logged("migration: 4 settings"));
    EXPECT_TRUE(std::filesystem::exists(m.data / "Murmelo/Library.json"));
}

TEST(LegacyMigration, LeavesBothFoldersWhenBothExistAndForeignModelPathsAlone) {
    Migration m;
    std::filesystem::create_directories(m.data / "Parlivo");
    std::filesystem::create_directories(m.data / "Murmelo");
    // This path lies outside the former folder, so it is carried over unchanged.
    ScratchFolder::write(m.formerDefaults, R"({"whisperModelFolder":"/opt/models/base"})");
    m.run();
    // With both folders present neither is moved or merged.
    EXPECT_TRUE(std::filesystem::exists(m.data / "Parlivo"));
    EXPECT_EQ(m.defaults.string("whisperModelFolder"), "/opt/models/base");
    EXPECT_FALSE(m.logged("migration: moved"));
}

TEST(LegacyMigration, ARunningFormerProgramDelaysTheMoveAndTheModelPathFollowsLater) {
    Migration m;
    std::filesystem::create_directories(m.data / "Parlivo/Models/base");
    ScratchFolder::write(m.formerDefaults,
                         R"({"whisperModelFolder":")" + (m.data / "Parlivo/Models/base").string() + R"("})");
    // `false` makes the program ignore the request to end.
    m.processes.programs = {{4242, false}};

    m.run();
    // Asked exactly once, however many pauses follow.
    EXPECT_EQ(m.processes.terminated, std::vector<pid_t>{4242});
    EXPECT_GT(m.pauses, 0);
    EXPECT_TRUE(std::filesystem::exists(m.data / "Parlivo")); // left for a later start
    EXPECT_TRUE(m.logged("migration: Parlivo is still running"));
    // The moved copy does not exist yet: the path stays where the model is.
    EXPECT_EQ(m.defaults.string("whisperModelFolder"), (m.data / "Parlivo/Models/base").string());

    // The next start finds it gone: the folder moves and the model path follows, although the
    // settings were copied at the first start.
    m.processes.ended.insert(4242);
    m.run();
    EXPECT_TRUE(std::filesystem::exists(m.data / "Murmelo/Models/base"));
    EXPECT_EQ(m.defaults.string("whisperModelFolder"), (m.data / "Murmelo/Models/base").string());
}

TEST(LegacyMigration, AsksARealFormerProgramToQuitAndWaitsForIt) {
    Migration m;
    std::filesystem::create_directories(m.data / "Parlivo");
    auto program = m.root / "parlivo";
    // A copy of `sleep` under the former name is a harmless real program that the search in /proc
    // can find.
    std::filesystem::copy_file("/bin/sleep", program);
    // `posix_spawn` takes non-const argument strings, hence `data()` on strings that outlive the
    // call. Thirty seconds keep the child alive well into the run, so that it ends by the signal
    // and not by itself.
    std::string path = program.string(), seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    murmelo::shell::ProcProcesses real;
    // The child has exec'd once /proc shows it under its new name.
    for (int i = 0; i < 100 && real.find("parlivo").empty(); ++i) usleep(10000);

    m.realPause = true;
    m.run(&real);
    int status = 0;
    // The child belongs to this test and remains a zombie until it is collected here, after the
    // run. The run must therefore take a zombie for ended, or the folder would not have moved.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(std::filesystem::exists(m.data / "Murmelo"));
}
