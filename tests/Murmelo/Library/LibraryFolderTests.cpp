// The chosen notes folder: the stored choice, whether the folder can be used, its label, the panel.
#include "Murmelo/Library/LibraryFolder.h"
#include "Platform/Defaults/FileDefaults.h"
#include "Platform/Foundation/BaseDirectories.h"
#include "support/FakeLibraryDesktop.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

using murmelo::library::LibraryFolder;
namespace fs = std::filesystem;

namespace {

// Each test gets its own folder and defaults file, so no stored choice leaks from one test into
// the next.
class LibraryFolderTest : public ::testing::Test {
protected:
    testsupport::ScratchFolder scratch;
    platform::defaults::FileDefaults defaults{scratch / "defaults.json"};
};

} // namespace

TEST_F(LibraryFolderTest, ResolvesTheStoredChoice) {
    EXPECT_FALSE(LibraryFolder::resolve(defaults)) << "no choice";

    const fs::path notes = scratch / "Notes";
    fs::create_directories(notes);
    // The bookmark can be empty, as the last check of this test shows for a relative path; the
    // scratch path is absolute, so it is dereferenced directly.
    defaults.set(LibraryFolder::bookmarkKey, *LibraryFolder::bookmark(notes));
    EXPECT_EQ(LibraryFolder::resolve(defaults), (LibraryFolder::Resolved{notes, true}));

    fs::rename(notes, scratch / "Moved");
    // The choice is bound to the path and does not follow the rename to "Moved". The path is still
    // returned, so a caller can name the folder that is gone.
    EXPECT_EQ(LibraryFolder::resolve(defaults), (LibraryFolder::Resolved{notes, false})) << "gone: its path, unavailable";

    // The path exists again, but as a file, and existence alone does not make it available.
    testsupport::ScratchFolder::write(notes, "a file where the folder was");
    EXPECT_EQ(LibraryFolder::resolve(defaults), (LibraryFolder::Resolved{notes, false}));

    // Not an object, a relative path, a path of the wrong type, and no path at all: each counts as
    // no choice, unlike a lost folder, which still resolves with its path.
    for (const auto& bad : {platform::foundation::Json("text"), platform::foundation::Json{{"path", "relative/notes"}},
                            platform::foundation::Json{{"path", 3}}, platform::foundation::Json::object()}) {
        defaults.set(LibraryFolder::bookmarkKey, bad);
        EXPECT_FALSE(LibraryFolder::resolve(defaults)) << bad.dump();
    }
    EXPECT_FALSE(LibraryFolder::bookmark("relative"));
}

TEST_F(LibraryFolderTest, FoldersInATrashAreNotReachable) {
    for (const char* trash : {".local/share/Trash/files/Notes", ".Trash-0/files/Notes", "USB/.Trash-1000/Notes"}) {
        const fs::path folder = scratch / trash;
        // The folder is created first, so the refusal comes from where it lies and not from its
        // absence. The three paths cover the home Trash and the per-user trash folders of volumes,
        // with and without a files level.
        fs::create_directories(folder);
        EXPECT_FALSE(LibraryFolder::isReachable(folder)) << trash;
    }
    fs::create_directories(scratch / "Plain");
    // The control case: it lies in the same scratch folder, so the refusals above are due to the
    // trash parts of the paths.
    EXPECT_TRUE(LibraryFolder::isReachable(scratch / "Plain"));
    EXPECT_FALSE(LibraryFolder::isReachable(scratch / "Missing"));
}

TEST_F(LibraryFolderTest, LabelsFollowHomeAndRemovableVolumes) {
    const fs::path home = platform::foundation::homeDirectory();
    // The folders are not created here; the label comes from the path, with the home folder's own
    // part left out.
    EXPECT_EQ(LibraryFolder::label(home / "Documents" / "Notes"), "Documents › Notes");
    // On a removable volume the mount folder and the user's name are dropped and the label starts
    // with the volume. The next check does the same for mounts under /run/media and keeps deeper
    // levels.
    EXPECT_EQ(LibraryFolder::label("/media/anna/USB STICK/Notes"), "USB STICK › Notes");
    EXPECT_EQ(LibraryFolder::label("/run/media/anna/Backup/a/b"), "Backup › a › b");
}

TEST_F(LibraryFolderTest, ThePanelIsShownWithThePopoverHidden) {
    testsupport::FakeFolderPanel panel;
    std::vector<bool> hidden;
    auto hide = [&](bool h) { hidden.push_back(h); };
    EXPECT_FALSE(LibraryFolder::choose(panel, hide, false)) << "cancelled";
    // The popover is hidden before the panel and shown again after it, even when the user cancels.
    EXPECT_EQ(hidden, (std::vector<bool>{true, false}));
    panel.answer = scratch / "Chosen";
    EXPECT_EQ(LibraryFolder::choose(panel, hide, true), scratch / "Chosen");
    // The last argument of choose() picks the language of the button. The cancelled call is listed
    // too, since the prompt is recorded whatever the answer.
    EXPECT_EQ(panel.prompts, (std::vector<std::string>{"Use This Folder", "Выбрать эту папку"}));
    EXPECT_EQ(hidden.size(), 4u);
}
