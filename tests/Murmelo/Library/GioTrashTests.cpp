// The real Trash, with the home folder and XDG_DATA_HOME in a scratch folder. GLib reads both once,
// at its first use in the process, which is here.
#include "Murmelo/Library/Trash.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using testsupport::ScratchFolder;
namespace fs = std::filesystem;

TEST(GioTrash, MovesFilesAndFoldersIntoTheUsersTrashWithARestoreRecord) {
    ScratchFolder scratch;
    auto data = scratch / "data";
    fs::create_directories(data);
    // Puts both variables back however the test ends. It is declared after scratch, so it runs
    // before the scratch folder is removed. An empty saved value counts as unset, so a variable
    // that was set but empty comes back unset.
    struct Restore {
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        std::string dataHome = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        ~Restore() {
            home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", home.c_str(), 1);
            dataHome.empty() ? ::unsetenv("XDG_DATA_HOME") : ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        }
    } restore;
    ::setenv("HOME", scratch.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);

    auto session = scratch / "20240501-073000-00a1";
    fs::create_directories(session);
    ScratchFolder::write(session / "rows.jsonl", "{}\n");
    auto note = scratch / "2024-05-01 07-30 Weekly sync.md";
    ScratchFolder::write(note, "# note");

    // Created only after both variables point into the scratch folder, because the first values
    // GLib reads stay in force for the process.
    murmelo::GioTrash trash;
    EXPECT_TRUE(trash.moveToTrash(session));
    EXPECT_TRUE(trash.moveToTrash(note));
    EXPECT_FALSE(fs::exists(session));
    EXPECT_FALSE(fs::exists(note));
    EXPECT_EQ(ScratchFolder::read(data / "Trash/files/20240501-073000-00a1/rows.jsonl"), "{}\n");
    EXPECT_EQ(ScratchFolder::read(data / "Trash/files/2024-05-01 07-30 Weekly sync.md"), "# note");
    // The freedesktop.org Trash layout pairs each entry in files with one in info, of the same
    // name plus ".trashinfo", that records where it came from.
    EXPECT_TRUE(fs::exists(data / "Trash/info/2024-05-01 07-30 Weekly sync.md.trashinfo"));

    // A path that does not exist gives false, not an exception.
    EXPECT_FALSE(trash.moveToTrash(scratch / "missing"));
}
