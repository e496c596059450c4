/*
 * Checks how running processes are matched to installed application entries, first with lists
 * written out by hand and then with a made-up process folder on disk. Matching goes by sandbox id
 * when a process has one and by executable path otherwise. The folder test runs the whole path,
 * from the numbered folders to the list of running applications.
 */
#include "Murmelo/Automation/RunningApps.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using murmelo::AppEntry;
using murmelo::RunningProcess;

std::vector<std::string> ids(const std::vector<murmelo::AppAliases::App>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.id);
    return out;
}

TEST(RunningApps, ProcessesMatchEntriesByRealPathOrFlatpakIdEachOnceInProcessOrder) {
    const std::vector<AppEntry> entries = {
        {"org.gnome.Calculator", "Calculator", "/usr/bin/gnome-calculator"},
        {"us.zoom.Zoom", "Zoom", "/usr/bin/flatpak"},
        {"firefox", "Firefox", "/usr/lib/firefox/firefox"},
        {"no-exec", "", ""},
    };
    const std::vector<RunningProcess> processes = {
        {"/usr/lib/firefox/firefox", std::nullopt},
        {"/usr/bin/bash", std::nullopt},
        {"/app/zoom/zoom", "us.zoom.Zoom"},
        {"/usr/lib/firefox/firefox", std::nullopt},
        // A sandboxed program is its sandbox's application, never an entry that runs the same path.
        {"/usr/bin/gnome-calculator", "org.example.Other"},
        {"", std::nullopt},
    };
    // Six processes give two applications: the second Firefox is a repeat, bash has no entry, and
    // the unknown sandbox matches nothing despite its path. The process without a path must not
    // match the entry whose path is also empty.
    const auto apps = murmelo::matchRunning(processes, entries);
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"firefox", "us.zoom.Zoom"}));
    EXPECT_EQ(apps.front().name, "Firefox");
}

TEST(RunningApps, ReadsOurProcessesFromTheProcessFolder) {
    testsupport::ScratchFolder scratch;
    const fs::path root = scratch.path();
    fs::create_directories(root / "40");
    // Linux adds " (deleted)" to this link's target when the program file has been replaced; the
    // suffix must be removed or the entry's path would not match.
    fs::create_symlink("/usr/lib/firefox/firefox (deleted)", root / "40" / "exe"); // updated while running
    fs::create_directories(root / "7" / "root");
    fs::create_symlink("/app/bin/zoom", root / "7" / "exe");
    // The Zoom entry below has no path, so this id is the only way to match it.
    std::ofstream(root / "7" / "root" / ".flatpak-info") << "[Application]\nname=us.zoom.Zoom\nruntime=x\n";
    fs::create_directories(root / "9"); // another user's: no readable program
    fs::create_directories(root / "self-not-a-pid");

    murmelo::ProcRunningApps source(root.string(), [] {
        return std::vector<AppEntry>{{"firefox", "Firefox", "/usr/lib/firefox/firefox"}, {"us.zoom.Zoom", "Zoom", ""}};
    });
    const auto processes = source.processes();
    ASSERT_EQ(processes.size(), 2u);
    // Process 7 comes before 40, which is numeric order; sorted as text, "40" would be first.
    EXPECT_EQ(processes[0].flatpakId, "us.zoom.Zoom");
    EXPECT_EQ(processes[1].executable, "/usr/lib/firefox/firefox");
    EXPECT_EQ(ids(source.running()), (std::vector<std::string>{"us.zoom.Zoom", "firefox"}));
}

} // namespace
