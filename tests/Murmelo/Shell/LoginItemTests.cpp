/*
 * Switches the autostart entry on and off inside a scratch folder and checks the JSON answers, the
 * file and `enabled()`. XDG_CONFIG_HOME has to be set before the first call, as it decides where
 * the entry lies, and is removed at the end of each test.
 */
#include "Murmelo/Shell/LoginItem.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using murmelo::shell::LoginItem;
using testsupport::ScratchFolder;

TEST(LoginItem, AutostartEntryOnAndOff) {
    ScratchFolder home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // The space and the dollar sign force quoting. The file must hold two backslashes before the
    // dollar, because a desktop entry unescapes the string first and the quoted argument
    // afterwards.
    const std::filesystem::path program = "/opt/Murmelo $1/bin/murmelo";
    auto answer = LoginItem::change(true, program);
    EXPECT_EQ(answer, (nlohmann::json{{"enabled", true}, {"approval", false}}));
    auto text = ScratchFolder::read(home / "autostart/app.murmelo.Murmelo.desktop");
    EXPECT_NE(text.find("Exec=\"/opt/Murmelo \\\\$1/bin/murmelo\""), std::string::npos) << text;
    EXPECT_TRUE(LoginItem::enabled());

    // Switched off by the desktop's own settings.
    ScratchFolder::write(LoginItem::entry(), text + "Hidden=true\n");
    EXPECT_FALSE(LoginItem::enabled());

    // Switching off deletes the file, including one that was only marked as hidden.
    EXPECT_EQ(LoginItem::change(false, program), (nlohmann::json{{"enabled", false}, {"approval", false}}));
    EXPECT_FALSE(std::filesystem::exists(LoginItem::entry()));
    unsetenv("XDG_CONFIG_HOME");
}

TEST(LoginItem, CopiesThatWillNotBeThereAreUnavailable) {
    ScratchFolder home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    const char* tmp = std::getenv("TMPDIR");
    // A relative or unset TMPDIR falls back to /tmp, so the path tested is always absolute.
    std::string temporary = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/Murmelo/bin/murmelo";
    for (std::string path : {std::string("/media/ann/USB/Murmelo/bin/murmelo"), std::string("/run/media/ann/x/murmelo"), temporary}) {
        EXPECT_FALSE(LoginItem::available(std::filesystem::path(path))) << path;
        EXPECT_EQ(LoginItem::change(true, std::filesystem::path(path)),
                  (nlohmann::json{{"enabled", false}, {"unavailable", true}}));
    }
    EXPECT_FALSE(std::filesystem::exists(LoginItem::entry()));
    EXPECT_TRUE(LoginItem::available(std::filesystem::path("/usr/bin/murmelo")));
    unsetenv("XDG_CONFIG_HOME");
}
