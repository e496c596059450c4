/*
 * Checks whether an automation command runs at once or asks first, judged by who sent it and by
 * what a TrustStore holds. Links are parsed into a URLCommand, paired with a CommandSource and a
 * store, and the resulting Decision is compared with the expected one. The remaining tests cover
 * the checks around that decision: whether a sender is allowed now, whether it may be allowed for
 * good, and which copy command a stop link carries. Stores are local to a test, so no state passes
 * between them.
 */
#include "MurmeloCore/Automation/AutomationPolicy.h"

#include <gtest/gtest.h>

using namespace murmelo;

namespace {

using Decision = AutomationPolicy::Decision;

// std::get throws when parse yields something other than a command, so a link that no longer
// parses ends the test with an exception.
URLCommand parsed(const std::string& link) { return std::get<URLCommand>(URLCommand::parse(link)); }

} // namespace

TEST(AutomationPolicy, DecisionMatrix) {
    TrustStore trusted;
    const CommandSender app("com.example.recorder", "Recorder", false, "TEAM1");
    // Stops the test on failure, because the "trusted" rows below mean nothing without this entry.
    ASSERT_TRUE(trusted.allow(app));
    // A browser cannot get into the store through allow; put one there by hand.
    trusted.apps["com.google.chrome"] = {"Chrome", "TEAMG"};
    // The identifier itself is not a known browser. Only the browser flag on the sender built
    // below keeps this entry from being honoured.
    trusted.apps["com.example.handler"] = {"Handler", "TEAMH"};

    // Same identifier as the stored app but another signer, so matching on the identifier alone
    // would wrongly run its commands.
    const CommandSender resigned("com.example.recorder", "Recorder", false, "TEAM2");
    const CommandSender unsignedApp("com.example.recorder", "Recorder", false, std::nullopt);
    const CommandSender stranger("com.example.other", "Other", false, "TEAM3");
    const CommandSender chrome("com.google.chrome", "Chrome", true, "TEAMG");
    // The flag is false here, so the decision to ask has to come from the identifier.
    const CommandSender chromeUnflagged("com.google.chrome", "Chrome", false, "TEAMG");
    const CommandSender handler("com.example.handler", "Handler", true, "TEAMH");
    const CommandSender dock("com.apple.dock", "Dock", false, "apple");

    struct Case {
        const char* what;
        std::optional<CommandSource> source;
        // The argument of ask is true just for signed senders that are neither browsers nor
        // relays, the same ones mayAllowAlways accepts in the next test.
        Decision start, copy;
    };
    const Case cases[] = {
        {"intent", CommandSource::intent(), Decision::run(), Decision::run()},
        {"unknown sender", CommandSource::url(std::nullopt), Decision::ask(false), Decision::ask(false)},
        {"trusted with its signer", CommandSource::url(app), Decision::run(), Decision::run()},
        {"trusted, signer changed", CommandSource::url(resigned), Decision::ask(true), Decision::ask(true)},
        {"trusted, now unsigned", CommandSource::url(unsignedApp), Decision::ask(false), Decision::ask(false)},
        {"untrusted signed", CommandSource::url(stranger), Decision::ask(true), Decision::ask(true)},
        {"browser in the store", CommandSource::url(chrome), Decision::ask(false), Decision::ask(false)},
        {"browser by identifier only", CommandSource::url(chromeUnflagged), Decision::ask(false), Decision::ask(false)},
        {"became an https handler", CommandSource::url(handler), Decision::ask(false), Decision::ask(false)},
        {"relay", CommandSource::url(dock), Decision::ask(false), Decision::ask(false)},
    };
    const URLCommand start = parsed("murmelo://start?app=zoom");
    const URLCommand copy = parsed("murmelo://copy?stamps=1");
    for (const Case& c : cases) {
        EXPECT_EQ(AutomationPolicy::decide(start, *c.source, trusted), c.start) << c.what;
        EXPECT_EQ(AutomationPolicy::decide(copy, *c.source, trusted), c.copy) << c.what;
        // These links run for every source, even an unknown one. That includes the stop link with
        // copy=1, although a copy link of its own makes the same sender ask.
        for (const char* link : {"murmelo://stop", "murmelo://stop?copy=1&stamps=1", "murmelo://show", "murmelo://toggle"})
            EXPECT_EQ(AutomationPolicy::decide(parsed(link), *c.source, trusted), Decision::run()) << c.what << " " << link;
    }
    // With an empty store nothing is allowed, not even a sender with a signer.
    EXPECT_EQ(AutomationPolicy::decide(start, CommandSource::url(app), TrustStore()), Decision::ask(true));
}

TEST(AutomationPolicy, AllowedAndAlways) {
    TrustStore trusted;
    const CommandSender app("com.example.recorder", "Recorder", false, "TEAM1");
    ASSERT_TRUE(trusted.allow(app));
    EXPECT_TRUE(AutomationPolicy::isAllowed(app, trusted));
    EXPECT_FALSE(AutomationPolicy::isAllowed(std::nullopt, trusted));
    // Identifier and signer both match the entry, yet the browser flag overrules them.
    EXPECT_FALSE(AutomationPolicy::isAllowed(CommandSender("com.example.recorder", "R", true, "TEAM1"), trusted));
    // Signers are compared with case, unlike identifiers.
    EXPECT_FALSE(AutomationPolicy::isAllowed(CommandSender("com.example.recorder", "R", false, "team1"), trusted));

    EXPECT_TRUE(AutomationPolicy::mayAllowAlways(app));
    EXPECT_FALSE(AutomationPolicy::mayAllowAlways(std::nullopt));
    // Without a signer there is nothing to check a later request against. The lines after it
    // refuse a flagged browser, a browser known by its identifier and a system relay, though all
    // three have a signer.
    EXPECT_FALSE(AutomationPolicy::mayAllowAlways(CommandSender("com.example.x", "X", false, std::nullopt)));
    EXPECT_FALSE(AutomationPolicy::mayAllowAlways(CommandSender("com.example.x", "X", true, "T")));
    EXPECT_FALSE(AutomationPolicy::mayAllowAlways(CommandSender("org.mozilla.firefox", "Firefox", false, "T")));
    EXPECT_FALSE(AutomationPolicy::mayAllowAlways(CommandSender("com.apple.systemuiserver", "S", false, "apple")));
}

TEST(AutomationPolicy, CopyPart) {
    // The copy part is a complete copy command taken out of the stop link. With timestamps=1 it
    // has the stamps format, and without it plain.
    EXPECT_EQ(AutomationPolicy::copyPart(parsed("murmelo://stop?copy=1&timestamps=1")),
              (URLCommand{URLCommand::Copy{CopyFormat::stamps}}));
    EXPECT_EQ(AutomationPolicy::copyPart(parsed("murmelo://stop?copy=1")), (URLCommand{URLCommand::Copy{CopyFormat::plain}}));
    EXPECT_FALSE(AutomationPolicy::copyPart(parsed("murmelo://stop")));
    EXPECT_FALSE(AutomationPolicy::copyPart(parsed("murmelo://show")));
    // Even a copy link has no copy part: only a stop that also copies has one.
    EXPECT_FALSE(AutomationPolicy::copyPart(parsed("murmelo://copy")));
}
