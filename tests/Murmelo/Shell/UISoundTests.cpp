/*
 * Checks the two tick sounds through what can be observed without listening: the bundled files on
 * disk and the lines written to the shared log. The resource folder is set on the class, so it
 * must be set before the plays that rely on it.
 */
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shell/UISound.h"
#include "support/LogFolder.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

using murmelo::AppLog;
using murmelo::shell::UISound;
using murmelo::shell::UISounds;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the environment and deletes it.
[[maybe_unused]] auto* const logFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::LogFolder("murmelo-shell-state"));

// Counts overlapping matches too, since the search resumes one character on: "aaa" holds "aa"
// twice.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace

TEST(UISound, BundledFilesStartTickFirst) {
    EXPECT_EQ(UISounds::bundledFiles()[0], "sounds/tick-start.wav");
    EXPECT_EQ(UISounds::bundledFiles()[1], "sounds/tick-stop.wav");
    // The build tree's bundle holds both.
    for (const auto& file : UISounds::bundledFiles())
        EXPECT_TRUE(fs::is_regular_file(fs::path(MURMELO_BINARY_DIR) / "share/murmelo" / file)) << file;
}

TEST(UISound, AMissingTickIsReportedOnceAndTheOtherStillPlays) {
    ScratchFolder bundle;
    fs::create_directories(bundle / "sounds");
    // Only the start tick is copied, which makes the stop tick the missing one.
    fs::copy_file(fs::path(MURMELO_SOURCE_DIR) / "resources/sounds/tick-start.wav", bundle / "sounds/tick-start.wav");
    UISounds::setResourceFolder(bundle.path());
    UISounds::play(UISound::stop);
    UISounds::play(UISound::stop);
    UISounds::play(UISound::start);
    UISounds::play(UISound::start); // restarts, never overlaps
    // The log has to be flushed before it is read, or the counts could miss a line still waiting
    // to be written.
    AppLog::shared().waitUntilWritten();
    auto log = ScratchFolder::read(AppLog::shared().file());
    EXPECT_EQ(count(log, "sounds: tick-stop.wav is not in the bundle"), 1u);
    EXPECT_EQ(count(log, "tick-start.wav is not"), 0u);
}
