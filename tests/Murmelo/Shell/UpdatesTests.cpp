/*
 * Checks when the updater exists and how a waiting update is made known, with a fake controller in
 * place of a real updater. The factory passed to the constructor supplies the controller, and the
 * line callback receives the reason when there is none. After that, updates pass through
 * willShowUpdate, and onAvailable reports each change.
 */
#include "Murmelo/Shell/Updates.h"

#include <gtest/gtest.h>

using murmelo::shell::UpdateController;
using murmelo::shell::Updates;

namespace {
struct FakeController : UpdateController {
    int checks = 0;
    void checkForUpdates() override { ++checks; }
};
} // namespace

TEST(Updates, OffWithoutBothEntries) {
    // A working factory is supplied, so a null controller below can only come from the missing or
    // empty entries.
    auto make = [](Updates&) { return std::make_unique<FakeController>(); };
    for (auto info : {nlohmann::json::object(), nlohmann::json{{"MRMUpdateFeedURL", "https://x/feed"}},
                      nlohmann::json{{"MRMUpdateFeedURL", ""}, {"MRMUpdatePublicKey", "k"}}}) {
        std::vector<std::string> lines;
        Updates updates(info, make, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(updates.controller(), nullptr);
        EXPECT_EQ(lines, std::vector<std::string>{"updates: off (no MRMUpdatePublicKey in this build)"});
    }
    // Configured, but no updater built in.
    std::vector<std::string> lines;
    // Both entries are present and the factory is empty, so the reason logged is a different one.
    Updates plain({{"MRMUpdateFeedURL", "https://x/feed"}, {"MRMUpdatePublicKey", "k"}}, {},
                  [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(plain.controller(), nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"updates: off (no updater in this build)"});
}

TEST(Updates, AWaitingUpdateIsAnnouncedNotShown) {
    Updates updates({{"MRMUpdateFeedURL", "https://x/feed"}, {"MRMUpdatePublicKey", "k"}},
                    [](Updates&) { return std::make_unique<FakeController>(); }, [](const std::string&) {});
    ASSERT_NE(updates.controller(), nullptr);
    std::vector<std::optional<std::string>> told;
    updates.onAvailable = [&](const std::optional<std::string>& v) { told.push_back(v); };
    EXPECT_FALSE(Updates::shouldShowScheduledUpdate(false));
    EXPECT_TRUE(Updates::supportsGentleReminders());
    int activated = 0;
    // With true the callback runs at once and nothing is announced; with false the version is
    // stored as available instead.
    updates.willShowUpdate(true, "2.0", [&] { ++activated; });
    EXPECT_EQ(activated, 1);
    EXPECT_FALSE(updates.available());
    updates.willShowUpdate(false, "2.0", [&] { ++activated; });
    EXPECT_EQ(updates.available(), "2.0");
    updates.userAttended();
    EXPECT_FALSE(updates.available());
    updates.willShowUpdate(false, "2.1", {});
    updates.sessionWillFinish();
    // Two announcements and two withdrawals: userAttended clears 2.0 and sessionWillFinish clears
    // 2.1. The first call, made with true, leaves no entry.
    EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"2.0", std::nullopt, "2.1", std::nullopt}));
}
