// Runs under scripts/with-xvfb, which starts a private D-Bus session bus and gnome-keyring with a
// throw-away keyring.
#include "Murmelo/Cloud/Backend.h"
#include "Platform/Defaults/FileDefaults.h"
#include "Platform/Keychain/SecretStore.h"
#include "support/LoopbackBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using platform::keychain::SecretServiceStore;

namespace {

// The process id in the service name keeps runs that share a keyring from reading each other's
// entries.
TEST(KeychainService, RoundTripsTheRefreshTokenThroughTheSecretService) {
    const std::string service = "Murmelo-test-" + std::to_string(::getpid());
    {
        // The block destroys this store before the next one is built, so the value read below has
        // to come from the service and not from the first object's memory.
        SecretServiceStore store(service);
        store.set("refreshToken", "refresh-\u00e9-1");
        ASSERT_TRUE(store.persistent()) << "no Secret Service answered: is the test run under scripts/with-xvfb?";
    }
    SecretServiceStore nextLaunch(service);
    EXPECT_EQ(nextLaunch.get("refreshToken"), "refresh-\u00e9-1");
    EXPECT_TRUE(nextLaunch.persistent());
    EXPECT_FALSE(nextLaunch.get("otherAccount"));
    nextLaunch.set("refreshToken", "refresh-2"); // replaces, does not add
    // A third store reads the new value, so the replacement is seen to reach the service as well.
    EXPECT_EQ(SecretServiceStore(service).get("refreshToken"), "refresh-2");
    EXPECT_FALSE(SecretServiceStore(service + "-other").get("refreshToken"));
}

// Two launches are played by two pairs of store and backend over the same service name and
// defaults. The first has no stored token and signs up; the second finds the stored one and
// refreshes.
TEST(KeychainService, SignInKeepsItsRefreshTokenAcrossLaunches) {
    const std::string service = "Murmelo-test-signin-" + std::to_string(::getpid());
    auto folder = std::filesystem::path(::testing::TempDir()) / service;
    std::filesystem::create_directories(folder);
    platform::defaults::FileDefaults defaults(folder / "defaults.json");
    testsupport::LoopbackBackend server;
    platform::foundation::Json info = {{"MRMSupabaseURL", server.url()}, {"MRMSupabaseKey", "k"}};
    server.on("POST", testsupport::LoopbackBackend::signupTarget,
              testsupport::LoopbackBackend::authAnswer("access-1", "refresh-from-signup"));
    server.on("POST", testsupport::LoopbackBackend::refreshTarget,
              testsupport::LoopbackBackend::authAnswer("access-2", "refresh-2"));
    {
        // The store is declared before the backend that uses it, so it is destroyed after it.
        SecretServiceStore keychain(service);
        murmelo::Backend first(info, defaults, keychain);
        EXPECT_EQ(first.token(), "access-1");
    }
    {
        SecretServiceStore keychain(service);
        murmelo::Backend second(info, defaults, keychain);
        EXPECT_EQ(second.token(), "access-2"); // a refresh grant, not a second sign-up
    }
    auto refreshes = server.requestsTo(testsupport::LoopbackBackend::refreshTarget);
    ASSERT_EQ(refreshes.size(), 1u);
    // The refresh request must carry the token from the sign-up answer. The second backend was
    // never given it directly, so this shows that it went through the keychain.
    EXPECT_NE(refreshes[0].body.find("refresh-from-signup"), std::string::npos);
    EXPECT_EQ(server.requestsTo(testsupport::LoopbackBackend::signupTarget).size(), 1u);
    // Nothing of the token was written beside the defaults.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path());
        // The extra parentheses round the first argument keep the line from being parsed as a
        // function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The prefix is shared by both refresh tokens, so one search covers the token of the
        // sign-up and the one that replaced it.
        EXPECT_EQ(text.find("refresh-"), std::string::npos) << entry.path();
    }
    std::filesystem::remove_all(folder);
}

} // namespace
