/*
 * Checks a settings store kept in one JSON file: typed reads and writes, survival across store
 * objects, and what happens when the file is broken, empty or not a file at all. Most tests write
 * through a store in a scratch folder, then look at the folder, the file or a second store to see
 * what reached the disk. Reports collects the store's messages, so a test can demand exactly one
 * or none.
 */
#include "Platform/Defaults/FileDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using platform::defaults::FileDefaults;
using platform::defaults::Json;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// The returned callback holds a pointer to this object, so a Reports has to be declared before the
// store that uses it and must not be moved while that store lives.
struct Reports {
    std::vector<std::string> lines;
    FileDefaults::Reporter reporter() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the result comparable.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

TEST(FileDefaults, TypedValuesSurviveANewStore) {
    ScratchFolder scratch;
    auto path = scratch / "Murmelo/defaults.json"; // folder made on the first write
    Reports reports;
    {
        // This store is gone before the next one opens the same path, so the values read below can
        // only come from the file.
        FileDefaults store(path, reports.reporter());
        EXPECT_FALSE(store.object("settings"));
        store.set("launchedBefore", true);
        store.set("lastRunVersion", "1.2.0");
        store.set("count", 42);
        store.set("at", 1.5);
        store.set("settings", Json{{"mic", false}, {"languages", {"de"}}});
        store.set("gone", "x");
        store.remove("gone");
        store.set("alsoGone", "y");
        store.set("alsoGone", nullptr); // null removes
    }
    FileDefaults store(path, reports.reporter());
    EXPECT_EQ(store.boolean("launchedBefore"), true);
    EXPECT_EQ(store.string("lastRunVersion"), "1.2.0");
    EXPECT_EQ(store.integer("count"), 42);
    // A whole number can also be read as a floating one, but 1.5 can't be read as an integer.
    EXPECT_EQ(store.number("count"), 42.0);
    EXPECT_EQ(store.number("at"), 1.5);
    EXPECT_FALSE(store.integer("at")); // no whole number
    EXPECT_EQ(store.dictionary("settings"), (Json{{"mic", false}, {"languages", {"de"}}}));
    EXPECT_FALSE(store.object("gone"));
    EXPECT_FALSE(store.object("alsoGone"));
    // Wrong types read as absent.
    EXPECT_FALSE(store.boolean("lastRunVersion"));
    EXPECT_FALSE(store.string("count"));
    EXPECT_FALSE(store.dictionary("launchedBefore"));
    EXPECT_TRUE(reports.lines.empty());
    EXPECT_EQ(names(path.parent_path()), std::vector<std::string>{"defaults.json"}); // no temporary files left
    EXPECT_TRUE(Json::parse(ScratchFolder::read(path)).is_object());
}

TEST(FileDefaults, CorruptFileIsKeptAsideAndReported) {
    ScratchFolder scratch;
    auto path = scratch / "defaults.json";
    // One text is cut off in the middle, the other is valid JSON but not an object; both count as
    // corrupt. Each pass writes its text over the file that set() left in the pass before, so the
    // last file holds only "mic".
    for (const std::string& bad : {std::string("{\"settings\": {\"mic\": tr"), std::string("[1, 2]")}) {
        ScratchFolder::write(path, bad);
        Reports reports;
        FileDefaults store(path, reports.reporter());
        EXPECT_TRUE(store.persists());
        EXPECT_FALSE(store.object("settings"));
        ASSERT_EQ(reports.lines.size(), 1u);
        EXPECT_TRUE(reports.lines[0].starts_with("defaults: ")) << reports.lines[0];
        store.set("mic", true);
    }
    // The first bad file, then the second one beside it; neither overwritten.
    EXPECT_EQ(ScratchFolder::read(scratch / "defaults.json.corrupt"), "{\"settings\": {\"mic\": tr");
    EXPECT_EQ(ScratchFolder::read(scratch / "defaults.json.corrupt.1"), "[1, 2]");
    EXPECT_EQ(Json::parse(ScratchFolder::read(path)), (Json{{"mic", true}}));
}

// A path that can't be read is left where it is, unlike a corrupt file, which is moved aside. The
// store goes on in memory only, and set() adds no second message.
TEST(FileDefaults, UnreadablePlaceIsNeverOverwritten) {
    ScratchFolder scratch;
    auto path = scratch / "defaults.json";
    fs::create_directories(path / "inside"); // a folder where the file should be
    Reports reports;
    FileDefaults store(path, reports.reporter());
    EXPECT_FALSE(store.persists());
    store.set("mic", true);
    EXPECT_EQ(store.boolean("mic"), true); // kept in memory
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_EQ(reports.lines.size(), 1u);
}

// A file of zero bytes is not treated as corrupt, so nothing is reported and saving stays on.
TEST(FileDefaults, EmptyFileIsAnEmptyStore) {
    ScratchFolder scratch;
    auto path = scratch / "defaults.json";
    ScratchFolder::write(path, "");
    Reports reports;
    FileDefaults store(path, reports.reporter());
    EXPECT_TRUE(reports.lines.empty());
    EXPECT_TRUE(store.persists());
}

TEST(FileDefaults, ConcurrentWritersLoseNothing) {
    // Appended, not "k" + std::to_string(t): GCC 12 warns falsely (-Wrestrict) on that at -O3.
    auto keyOf = [](int t, int i) { return std::string("k").append(std::to_string(t)).append("-").append(std::to_string(i)); };
    ScratchFolder scratch;
    auto path = scratch / "defaults.json";
    {
        FileDefaults store(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because t changes while the threads run. The
            // store and keyOf may be held by reference since all threads are joined before either
            // goes away.
            threads.emplace_back([&store, &keyOf, t] {
                for (int i = 0; i < 10; ++i) {
                    const std::string key = keyOf(t, i);
                    store.set(key, i);
                    EXPECT_EQ(store.integer(key), i);
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    // All 40 keys, "k0-0" to "k3-9", must be in the file; a save based on an outdated state would
    // drop some of them.
    FileDefaults reread(path);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) EXPECT_EQ(reread.integer(keyOf(t, i)), i);
    }
    EXPECT_EQ(names(scratch.path()), std::vector<std::string>{"defaults.json"});
}

// Only the last two parts of the path are compared, since the folder above them depends on the
// environment.
TEST(FileDefaults, StandardPathFollowsConfigHome) {
    EXPECT_EQ(FileDefaults::standardPath().filename(), "defaults.json");
    EXPECT_EQ(FileDefaults::standardPath().parent_path().filename(), "Murmelo");
}
