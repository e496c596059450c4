/*
 * Checks that an inbox holds a limited number of links until a handler is installed and passes
 * later ones directly to it.
 */
#include "Murmelo/Automation/LinkInbox.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkInbox, KeepsTheFirstTenLinksInOrderUntilInstalledThenPassesLinksStraightOn) {
    murmelo::LinkInbox inbox;
    // Links 0 to 10 are sent; number 10 is the eleventh and is dropped, so the oldest ones are
    // kept.
    for (int i = 0; i < 11; ++i) inbox.receive("murmelo://show?n=" + std::to_string(i), std::nullopt);
    EXPECT_EQ(inbox.waiting(), 10u);

    std::vector<std::string> got;
    // The held links are handed over during install() itself.
    inbox.install([&got](const std::string& link, const std::optional<murmelo::CommandSender>&) { got.push_back(link); });
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("murmelo://show?n=" + std::to_string(i));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(inbox.waiting(), 0u);

    inbox.receive(" murmelo://stop ", murmelo::CommandSender("org.example.app", std::string("App"), false, std::nullopt));
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got.back(), " murmelo://stop "); // as given: the controller judges it
}

} // namespace
