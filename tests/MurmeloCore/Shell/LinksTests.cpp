/*
 * Pins the exact addresses the app opens and the self-test that checks them. Each address is
 * compared as a whole string, so a changed slash, tag order or anchor fails here.
 */
#include "MurmeloCore/Shell/Links.h"

#include <gtest/gtest.h>

using namespace murmelo::shell;

TEST(Links, FixedAddressesAndFallbacks) {
    EXPECT_EQ(Links::privacy(), "https://murmelo.app/privacy/");
    EXPECT_EQ(Links::terms(), "https://murmelo.app/terms/");
    EXPECT_EQ(Links::support(), "https://murmelo.app/contact/");
    // The argument ends up only in utm_medium; the source and campaign are fixed.
    EXPECT_EQ(Links::chromeExtension("statusmenu"),
              "https://murmelo.app/install/?utm_source=mac&utm_medium=statusmenu&utm_campaign=chrome");
    EXPECT_EQ(Links::changelog("0.1.3"), "https://murmelo.app/changelog/#mac-0-1-3");
    // Mediums and versions the tag rules refuse still give a page, without tags or anchor.
    EXPECT_EQ(Links::chromeExtension(""), "https://murmelo.app/install/");
    // One character over the 64 that a tag value may have.
    EXPECT_EQ(Links::chromeExtension(std::string(65, 'a')), "https://murmelo.app/install/");
    EXPECT_EQ(Links::chromeExtension("bad medium"), "https://murmelo.app/install/");
}

TEST(Links, SelftestProblems) {
    EXPECT_EQ(Links::selftestProblems(), std::vector<std::string>{});
    const std::vector<std::string> all = {"site",        "privacy",           "terms",     "support",
                                          "chrome menu", "chrome statusmenu", "changelog", "changelog anchor"};
    // A site without https fails every check, so this list fixes both the names of the problems
    // and the order they are reported in.
    EXPECT_EQ(Links::selftestProblems("http://murmelo.app"), all);
    EXPECT_EQ(Links::selftestProblems("murmelo.app"), all);
}
