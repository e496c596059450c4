/*
 * Tests the offer to move the program, first the decisions of AppMover and then the Linux host
 * behind them. FakeMoverHost answers the mover's questions from plain fields, does file work in a
 * scratch folder, and records dialogs, relaunches and quits. A test sets the fields, calls offer
 * and compares the records with the files on disk. The LinuxMoverHost tests use real processes,
 * desktop entries and environment variables, and they put back the variables they save.
 */
#include "Murmelo/Shell/AppMover.h"
#include "Murmelo/Shell/LinuxMoverHost.h"
#include "MurmeloCore/Shell/MoverRules.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using murmelo::shell::AppMover;
using murmelo::shell::LinuxMoverHost;
using murmelo::shell::MoverHost;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// The default fields describe a translocated, read-only copy of build 10 with nothing installed in
// the target, which is a case where the move is offered. Tests change just what differs from that.
struct FakeMoverHost : MoverHost {
    // Must stay first: members are initialized in order, and copy, target and store build their
    // paths from it.
    ScratchFolder root;
    fs::path copy = root / "Downloads/Murmelo";
    fs::path target = root / "bin";
    platform::defaults::FileDefaults store{root / "defaults.json"};
    bool translocatedValue = true;
    std::optional<bool> readOnlyValue = true;
    std::vector<std::string> args;
    std::optional<std::string> answer;
    std::optional<fs::path> volume;
    // The identifier and the build number, in that order; the build is compared with that of an
    // installed copy.
    Copy self{std::string("app.murmelo.Murmelo"), "10"};
    std::vector<OtherCopy> others;
    bool othersQuit = true;
    bool canWrite = true;
    // The first value accepts the offer and the second is the "don't ask again" choice, so {false,
    // true} declines for good.
    Answer dialogAnswer;

    std::vector<std::string> asked, notices, alerts, lines;
    std::vector<fs::path> trashed, registered, revealed;
    std::vector<std::vector<std::string>> relaunches;
    int quits = 0;

    FakeMoverHost() {
        fs::create_directories(copy / "bin");
        ScratchFolder::write(copy / "bin/murmelo", "program");
        fs::create_directories(target);
    }
    // A copy of the program (or anything else) at the destination.
    void installed(std::optional<std::string> build) {
        fs::create_directories(target / "Murmelo/bin");
        ScratchFolder::write(target / "Murmelo/bin/murmelo", "old program");
        // The build file is what copyAt looks for. Without it the folder counts as a foreign item
        // that happens to have the same name.
        if (build) ScratchFolder::write(target / "Murmelo/build", *build);
    }

    fs::path bundle() override { return copy; }
    bool translocated() override { return translocatedValue; }
    std::optional<bool> readOnly() override { return readOnlyValue; }
    std::vector<std::string> arguments() override { return args; }
    std::optional<std::string> testAnswer() override { return answer; }
    platform::defaults::UserDefaults& defaults() override { return store; }
    fs::path defaultTarget() override { return target; }
    std::optional<fs::path> diskImageVolume(const fs::path&) override { return volume; }
    std::optional<Copy> copyAt(const fs::path& path) override {
        if (!fs::exists(path / "build")) return std::nullopt;
        // The identifier is always that of the running copy, so the build is what sets the two
        // apart.
        return Copy{self.identifier, ScratchFolder::read(path / "build")};
    }
    Copy thisCopy() override { return self; }
    std::vector<OtherCopy> otherCopies() override { return others; }
    bool quit(const std::vector<OtherCopy>&) override { return othersQuit; }
    bool writable(const fs::path&) override { return canWrite; }
    bool moveToTrash(const fs::path& item) override {
        // Really moves the item, so later checks find it gone from its place. The counter keeps
        // equal names apart: the first Murmelo becomes trashed-0-Murmelo and the second
        // trashed-1-Murmelo.
        fs::rename(item, root / ("trashed-" + std::to_string(trashed.size()) + "-" + item.filename().string()));
        trashed.push_back(item);
        return true;
    }
    bool registerInstalled(const fs::path& destination) override {
        registered.push_back(destination);
        return true;
    }
    std::optional<std::string> runRelaunch(const std::string& script, const std::vector<std::string>& a) override {
        EXPECT_EQ(script, murmelo::shell::relaunchScript());
        relaunches.push_back(a);
        // An empty result means that no error occurred. Nothing is started; the parameters are
        // kept for the test to compare.
        return std::nullopt;
    }
    void reveal(const fs::path& item) override { revealed.push_back(item); }
    Answer ask(const std::string& title, const std::string& text, const std::string&) override {
        // The bar between title and text lets a test pin the whole title by searching for it with
        // the bar at its end.
        asked.push_back(title + "|" + text);
        return dialogAnswer;
    }
    bool notice(const std::string& title, const std::string&) override {
        notices.push_back(title);
        return false;
    }
    void alert(const std::string& title, const std::string&) override { alerts.push_back(title); }
    // Counts and returns, so control comes back to the mover and the test can look at what
    // follows.
    void quitThisCopy() override { ++quits; }
    bool russian() override { return false; }
    void log(const std::string& line) override { lines.push_back(line); }

    // Each call makes a new mover, so anything remembered from one offer to the next has to be in
    // the host, such as the suppression in store.
    bool offer() { return AppMover(*this).offerIfNeeded(); }
    bool logged(std::string_view start) const {
        for (const auto& line : lines)
            if (line.rfind(start, 0) == 0) return true;
        return false;
    }
};

} // namespace

TEST(AppMover, LeavesWritableCopiesAndMovedCopiesAlone) {
    FakeMoverHost host;
    host.translocatedValue = false;
    host.readOnlyValue = false;
    EXPECT_FALSE(host.offer());
    host.readOnlyValue = std::nullopt;
    // Empty means that the host could not tell, and that must not be treated as read-only.
    EXPECT_FALSE(host.offer());
    host.readOnlyValue = true;
    // The relaunched copy gets this argument. It prevents a second offer even though the copy is
    // read-only again here.
    host.args = {"--mrm-moved"};
    EXPECT_FALSE(host.offer());
    EXPECT_TRUE(host.asked.empty());
    EXPECT_TRUE(host.relaunches.empty());
}

TEST(AppMover, TestAnswerMovesRelaunchesAndTrashesTheTemporaryCopy) {
    FakeMoverHost host;
    host.answer = "1";
    EXPECT_TRUE(host.offer());
    EXPECT_TRUE(host.asked.empty()); // answered without a dialog
    EXPECT_EQ(ScratchFolder::read(host.target / "Murmelo/bin/murmelo"), "program");
    // The hidden name used while copying must be gone once the move has succeeded.
    EXPECT_FALSE(fs::exists(host.target / ".Murmelo.moving"));
    EXPECT_EQ(host.registered, std::vector<fs::path>{host.target / "Murmelo"});
    // The source goes to the trash and is not deleted, and it is the one item trashed, since
    // nothing stood in the way.
    EXPECT_EQ(host.trashed, std::vector<fs::path>{host.copy});
    ASSERT_EQ(host.relaunches.size(), 1u);
    // The relaunch gets the pid to wait for, the program to start and a third value that is empty
    // here.
    EXPECT_EQ(host.relaunches[0][0], std::to_string(getpid()));
    EXPECT_EQ(host.relaunches[0][1], (host.target / "Murmelo/bin/murmelo").string());
    EXPECT_EQ(host.relaunches[0][2], "");
    EXPECT_EQ(host.quits, 1);
    EXPECT_TRUE(host.logged("move offer \"Move Murmelo to Applications?\": test answer 1"));
    EXPECT_TRUE(host.logged("moved to "));
}

TEST(AppMover, DecliningAndSuppressing) {
    FakeMoverHost host;
    host.answer = "0";
    EXPECT_FALSE(host.offer());
    // A plain no holds for this one offer and stores nothing.
    EXPECT_FALSE(host.store.boolean("moveToApplicationsSuppressed"));
    host.answer = "2-suppress";
    EXPECT_FALSE(host.offer());
    EXPECT_EQ(host.store.boolean("moveToApplicationsSuppressed"), true);
    // Cleared so that the empty log below speaks for the next offer alone. Its answer would
    // accept, so a false result shows that the suppression is looked at first.
    host.lines.clear();
    host.answer = "1";
    EXPECT_FALSE(host.offer()); // suppressed: not even asked
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(fs::exists(host.copy));

    // "Don't ask again" in a real dialog that declines.
    FakeMoverHost other;
    other.dialogAnswer = {false, true};
    EXPECT_FALSE(other.offer());
    EXPECT_EQ(other.asked.size(), 1u);
    EXPECT_EQ(other.store.boolean("moveToApplicationsSuppressed"), true);
}

TEST(AppMover, InstalledBuildDecidesBetweenReplacingAndOpeningIt) {
    struct Case {
        const char* installed;
        const char* running;
        bool replaces;
    };
    // The builds must compare as numbers: as text, "10" sorts before "9" and the first two cases
    // would turn round. Equal builds open the installed copy and replace nothing.
    for (const auto& c : {Case{"9", "10", true}, Case{"10", "9", false}, Case{"10", "10", false}}) {
        FakeMoverHost host;
        host.installed(std::string(c.installed));
        host.self.build = c.running;
        host.dialogAnswer = {true, false};
        EXPECT_TRUE(host.offer());
        ASSERT_EQ(host.asked.size(), 1u);
        if (c.replaces) {
            EXPECT_NE(host.asked[0].find("The older version in Applications will be replaced."), std::string::npos);
            EXPECT_EQ(ScratchFolder::read(host.target / "Murmelo/bin/murmelo"), "program");
            ASSERT_EQ(host.trashed.size(), 2u); // the old copy, then the temporary one
            // The old copy must reach the trash under its usual name, and the hidden name checked
            // next must not stay behind in the target.
            EXPECT_EQ(host.trashed[0].filename(), "Murmelo");
            EXPECT_FALSE(fs::exists(host.target / ".Murmelo.replaced"));
        } else {
            EXPECT_EQ(host.asked[0].rfind("Murmelo is already in Applications|", 0), 0u) << c.installed;
            EXPECT_EQ(ScratchFolder::read(host.target / "Murmelo/bin/murmelo"), "old program");
            // The choice here is to open what is installed, so the relaunch names that program and
            // its contents stay as they were.
            EXPECT_EQ(host.relaunches.at(0)[1], (host.target / "Murmelo/bin/murmelo").string());
        }
    }
}

TEST(AppMover, AnotherItemInTheWayGoesToTheTrash) {
    FakeMoverHost host;
    host.installed(std::nullopt); // no copy of ours
    host.dialogAnswer = {true, false};
    EXPECT_TRUE(host.offer());
    EXPECT_NE(host.asked.at(0).find("The item named “Murmelo” in Applications will be moved to the Trash."),
              std::string::npos);
    // First in the trash and with its contents intact, so the foreign item was moved there and not
    // overwritten.
    EXPECT_EQ(ScratchFolder::read(host.root / "trashed-0-Murmelo/bin/murmelo"), "old program");
}

TEST(AppMover, AFailedFinalMoveRestoresTheOldCopy) {
    FakeMoverHost host;
    // Build 9 is older than the running 10, so the mover has an old copy to replace and, after the
    // failure, to restore.
    host.installed(std::string("9"));
    host.answer = "1";
    AppMover mover(host);
    int renames = 0;
    mover.renameItem = [&](const fs::path& from, const fs::path& to) {
        // Just the second rename fails. The first and any later ones are real, so the mover can
        // put the old copy back.
        if (++renames == 2) throw fs::filesystem_error("move", from, to, std::make_error_code(std::errc::io_error));
        fs::rename(from, to);
    };
    EXPECT_TRUE(mover.offerIfNeeded());
    EXPECT_EQ(ScratchFolder::read(host.target / "Murmelo/bin/murmelo"), "old program");
    // The target may hold nothing but Murmelo, so neither a half-finished copy nor a set-aside one
    // remains.
    for (const auto& entry : fs::directory_iterator(host.target))
        EXPECT_EQ(entry.path().filename(), "Murmelo") << "left behind: " << entry.path();
    EXPECT_TRUE(host.logged("move to Applications: failed "));
    EXPECT_TRUE(host.alerts.empty()); // a test answer shows no alert
    // This copy quits after a failed move too, but without a relaunch, and its own files stay
    // where they are.
    EXPECT_EQ(host.quits, 1);
    EXPECT_TRUE(host.relaunches.empty());
    EXPECT_TRUE(fs::exists(host.copy));
}

TEST(AppMover, OtherCopiesThatDoNotQuitStopTheMove) {
    FakeMoverHost host;
    host.others = {{4242, "/opt/murmelo/bin/murmelo"}};
    // The user accepts, but the other copy refuses to quit. The move must stop before anything
    // appears in the target.
    host.othersQuit = false;
    host.dialogAnswer = {true, false};
    EXPECT_TRUE(host.offer());
    EXPECT_NE(host.asked.at(0).find("The copy of Murmelo that is running will be quit."), std::string::npos);
    // This offer was answered in a dialog, so the failure is shown as an alert, unlike one under a
    // test answer.
    EXPECT_EQ(host.alerts, std::vector<std::string>{"Couldn’t move Murmelo"});
    EXPECT_FALSE(fs::exists(host.target / "Murmelo"));
    EXPECT_EQ(host.quits, 1);
}

TEST(AppMover, AnUnwritableTargetBringsTheRunningCopyForward) {
    FakeMoverHost host;
    host.canWrite = false;
    // With no other copy running, a target that cannot be written leads to a notice, and this copy
    // carries on.
    EXPECT_FALSE(host.offer());
    EXPECT_EQ(host.notices.size(), 1u);
    host.others = {{4242, "/opt/murmelo/bin/murmelo"}};
    EXPECT_TRUE(host.offer());
    // With another copy running, the relaunch points at that copy's program and not at one in the
    // target.
    EXPECT_EQ(host.relaunches.at(0)[1], "/opt/murmelo/bin/murmelo");
}

TEST(AppMover, TheInstalledCopyItselfIsNeverMoved) {
    FakeMoverHost host;
    // The stored target replaces the default one. With the copy's own parent folder as target, the
    // destination would be the copy itself.
    host.store.set("MRMMoveTarget", host.copy.parent_path().string());
    EXPECT_FALSE(host.offer());
    EXPECT_TRUE(host.asked.empty());
}

TEST(LinuxMoverHost, BuildTreeAndInstallTreeAreNeverOffered) {
    ScratchFolder tmp;
    // Wherever the checkout lies, the temporary folder of this test holds neither tree.
    const char* saved = std::getenv("TMPDIR");
    std::string before = saved ? saved : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // An answer inherited from the environment could accept the offer and start a real move.
    unsetenv("MRM_TEST_ANSWER");
    auto install = fs::path(MURMELO_BINARY_DIR) / "mover-install-tree";
    fs::create_directories(install / "bin");
    fs::create_directories(install / "share/murmelo");
    // The Info.json under share/murmelo gives the folder the layout of an install tree. The
    // program itself is never created, so the host has to judge by the path and its surroundings.
    ScratchFolder::write(install / "share/murmelo/Info.json", R"({"CFBundleIdentifier":"app.murmelo.Murmelo"})");
    for (auto exe : {fs::path(MURMELO_BINARY_DIR) / "bin/murmelo", install / "bin/murmelo"}) {
        LinuxMoverHost host({}, exe);
        EXPECT_FALSE(host.translocated()) << exe;
        // Compared with false and not just tested, so an empty "could not tell" would fail as
        // well.
        EXPECT_EQ(host.readOnly(), false) << exe;
        EXPECT_FALSE(AppMover(host).offerIfNeeded()) << exe;
    }
    // The bundle is the folder above bin, not bin itself.
    EXPECT_EQ(LinuxMoverHost({}, install / "bin/murmelo").bundle(), install);
    // A build tree under the temporary folder (a checkout in /tmp) is still never a copy to move.
    setenv("TMPDIR", fs::path(MURMELO_BINARY_DIR).parent_path().c_str(), 1);
    LinuxMoverHost build({}, fs::path(MURMELO_BINARY_DIR) / "bin/murmelo");
    EXPECT_FALSE(build.translocated());
    EXPECT_FALSE(AppMover(build).offerIfNeeded());
    // This tree lies in the build folder and not in the scratch folder, so it has to be removed by
    // hand.
    fs::remove_all(install);
    if (saved) setenv("TMPDIR", before.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(LinuxMoverHost, LoopVolumesOnlyUnderMediaFolders) {
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 7:0 / /media/ann/Murmelo\\0401.0 ro,nosuid shared:2 - iso9660 /dev/loop0 ro\n"
        "41 22 7:1 / /mnt/image ro shared:3 - squashfs /dev/loop1 ro\n"
        "42 22 8:17 / /media/ann/USB rw shared:4 - vfat /dev/sdb1 rw\n";
    // The kernel writes a space in a mount point as \040, so Murmelo\0401.0 in the table stands
    // for the folder "Murmelo 1.0". The match needs the decoded name.
    EXPECT_EQ(LinuxMoverHost::loopVolume(mountinfo, "/media/ann/Murmelo 1.0/Murmelo.AppImage"),
              fs::path("/media/ann/Murmelo 1.0"));
    // A loop device, but mounted outside the media folders.
    EXPECT_EQ(LinuxMoverHost::loopVolume(mountinfo, "/mnt/image/Murmelo"), std::nullopt);
    // Under a media folder, but the device is a disk partition and not a loop device.
    EXPECT_EQ(LinuxMoverHost::loopVolume(mountinfo, "/media/ann/USB/Murmelo"), std::nullopt);
    // Just the root mount covers this path, and it is neither a loop device nor under a media
    // folder.
    EXPECT_EQ(LinuxMoverHost::loopVolume(mountinfo, "/home/ann/Murmelo"), std::nullopt);
}

TEST(LinuxMoverHost, RelaunchWaitsForTheProcessAndPassesPathsAsParameters) {
    ScratchFolder root;
    // A path no shell may read as words, quotes or variables.
    auto folder = root / "a b'c$HOME\"d";
    fs::create_directories(folder);
    auto program = folder / "murmelo";
    auto out = root / "out.txt";
    ScratchFolder::write(program, "#!/bin/sh\necho \"$@\" > '" + out.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    std::string sleep = "/bin/sleep", seconds = "0.3";
    char* argv[] = {sleep.data(), seconds.data(), nullptr};
    pid_t waited = 0;
    // A real child that lives for 0.3 seconds plays the copy whose end the relaunch must await.
    ASSERT_EQ(posix_spawn(&waited, "/bin/sleep", nullptr, nullptr, argv, environ), 0);

    LinuxMoverHost host({});
    // Returns without waiting for the child; the script does the waiting in the background.
    EXPECT_EQ(host.runRelaunch(murmelo::shell::relaunchScript(), {std::to_string(waited), program.string(), ""}), std::nullopt);
    EXPECT_FALSE(fs::exists(out)); // still waiting for the process
    int status = 0;
    // Reaps the child. Until then the ended process would keep its pid as a zombie and could still
    // look alive to the script.
    waitpid(waited, &status, 0);
    // Polls for up to 100 times 20 ms, about two seconds, because the program starts at a moment
    // the test cannot see.
    for (int i = 0; i < 100 && ScratchFolder::read(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The marker is the sole argument: the empty third parameter adds nothing to the command line.
    EXPECT_EQ(ScratchFolder::read(out), "--mrm-moved\n");
}

TEST(LinuxMoverHost, TheMovedCopysEntryOpensFilesAndLinks) {
    ScratchFolder tmp;
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::string before = saved ? saved : "";
    // Sends the desktop entry to the scratch folder, so the user's own application menu is left
    // alone.
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    // The space requires quotes in the Exec line, and the percent sign would otherwise begin a
    // field code there.
    const auto destination = tmp.path() / "Apps/Murmelo 100%";
    LinuxMoverHost host({}, fs::path(MURMELO_BINARY_DIR) / "bin/murmelo");
    ASSERT_TRUE(host.registerInstalled(destination));

    GKeyFile* entry = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(entry, LinuxMoverHost::desktopEntry().c_str(), G_KEY_FILE_NONE, nullptr));
    auto read = [&](const char* key) {
        char* value = g_key_file_get_string(entry, "Desktop Entry", key, nullptr);
        // A missing key gives null, which becomes an empty text, so the comparison fails instead
        // of crashing.
        std::string text = value ? value : "";
        g_free(value);
        return text;
    };
    // The path's own percent sign is doubled; the field code takes the files and links.
    EXPECT_EQ(read("Exec"), "\"" + destination.string() + "%\" %U"); // a single file: the program itself
    EXPECT_NE(read("MimeType").find("x-scheme-handler/murmelo;"), std::string::npos);
    // This key holds the path as it is, without the quotes and the doubled percent sign of Exec.
    EXPECT_EQ(read("X-Murmelo-Path"), destination.string());
    g_key_file_free(entry);
    if (saved) setenv("XDG_DATA_HOME", before.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}
