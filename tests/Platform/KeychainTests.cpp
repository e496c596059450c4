/*
 * Checks that secrets can be set, read and replaced in both stores, and that the one for the
 * Secret Service falls back to memory when no session bus answers.
 */
#include "Platform/Keychain/SecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using platform::keychain::MemorySecretStore;
using platform::keychain::SecretServiceStore;

namespace {

// Points the session bus at nothing for the test's duration.
class NoSessionBus {
public:
    NoSessionBus() {
        // Copied at once, because setenv may invalidate the pointer from getenv. Staying empty
        // records that the variable was not set, so the destructor can unset it again.
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murmelo-no-bus", 1);
    }
    ~NoSessionBus() {
        if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> saved_;
};

TEST(Keychain, WithoutASecretServiceTheSecretLivesInMemoryOnly) {
    NoSessionBus noBus;
    // Created after the bus address is changed, so it can't reach a real service.
    SecretServiceStore store("Murmelo-test");
    EXPECT_FALSE(store.get("refreshToken"));
    store.set("refreshToken", "r-secret-1");
    EXPECT_FALSE(store.persistent());
    EXPECT_EQ(store.get("refreshToken"), "r-secret-1");
    store.set("refreshToken", "r-secret-2");
    EXPECT_EQ(store.get("refreshToken"), "r-secret-2");
    EXPECT_FALSE(store.get("other"));

    // A new launch (a new store) has nothing: the secret was never written anywhere.
    SecretServiceStore nextLaunch("Murmelo-test");
    // The first store is still alive, so this also shows that the two share nothing.
    EXPECT_FALSE(nextLaunch.get("refreshToken"));
}

TEST(Keychain, MemoryStoreKeepsOneValuePerAccount) {
    MemorySecretStore store;
    EXPECT_FALSE(store.get("a"));
    store.set("a", "1");
    store.set("b", "2");
    store.set("a", "3");
    EXPECT_EQ(store.get("a"), "3");
    EXPECT_EQ(store.get("b"), "2");
}

} // namespace
