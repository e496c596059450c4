// Without logind on a system bus the idle inhibition is refused, logged, and nothing else happens.
#include "Murmelo/Files/LogindInhibitor.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace murmelo;

TEST(LogindInhibitor, WithoutASystemBusNothingIsHeldAndTheLogSaysWhy) {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after setenv changes the environment.
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string saved = before ? before : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/murmelo-test-bus", 1);
    std::vector<std::string> log;
    LogindInhibitor inhibitor([&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(inhibitor.inhibit("Transcribing a file"), nullptr);
    ASSERT_EQ(log.size(), 1u);
    // Searching backwards from position 0 can match only at index 0, so this tests the prefix and
    // leaves the bus's own reason open.
    EXPECT_EQ(log[0].rfind("file: no idle inhibition (system bus: ", 0), 0u) << log[0];
    if (before) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}
