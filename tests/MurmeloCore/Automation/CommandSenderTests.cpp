/*
 * Checks how raw facts about a sending app become a CommandSender, or no sender at all. The
 * identifier is normalised and can reject the sender, whereas a poor name is replaced and a
 * malformed signer is merely dropped. Browser detection combines known identifiers with the
 * handlers passed in, and its result ends up in the sender's flag. The last test covers equality
 * of the sources that wrap a sender.
 */
#include "MurmeloCore/Automation/AutomationPolicy.h"

#include <gtest/gtest.h>

#include <string>

using namespace murmelo;

namespace {

// The defaults describe an ordinary unsigned app, so each test states just the value it varies.
std::optional<CommandSender> senderOf(std::optional<std::string> id, std::optional<std::string> name = "App",
                                      AutomationPolicy::Handlers handlers = {},
                                      std::optional<std::string> signer = std::nullopt) {
    // The fourth argument is the program's own identifier. It is why the ORG.MURMELO.MURMELO row
    // below gives no sender.
    return AutomationPolicy::sender(id, name, handlers, std::string("org.murmelo.Murmelo"), signer);
}

} // namespace

TEST(CommandSenders, IdentifierRules) {
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> expected; // the sender's bundle id, or no sender
    };
    // Outer whitespace is trimmed and case folded before the checks, so relays are refused in
    // capitals too. Inner spaces and non-ASCII letters are refused, and 255 characters is the
    // longest length accepted.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  com.Example.App\n", "com.example.app"},
        {"com.example app", std::nullopt},
        {"com.exämple.app", std::nullopt},
        {"a_b-c.d", "a_b-c.d"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), std::nullopt},
        {"COM.APPLE.DOCK", std::nullopt},
        {"com.apple.controlcenter", std::nullopt},
        {"ORG.MURMELO.MURMELO", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto sender = senderOf(c.id);
        EXPECT_EQ(sender ? std::optional(sender->bundleId) : std::nullopt, c.expected) << c.id.value_or("<none>");
    }
    // With no own identifier to compare against, a sender is still made.
    EXPECT_TRUE(AutomationPolicy::sender("com.example.app", "A", {}, std::nullopt, std::nullopt));
}

TEST(CommandSenders, NamesAndSigners) {
    // The fallback name is the normalised identifier, not the spelling handed in.
    EXPECT_EQ(senderOf("Com.Example.App", std::nullopt)->name, "com.example.app");
    EXPECT_EQ(senderOf("com.example.app", "")->name, "com.example.app");
    // Only invisible characters and spaces, so cleaning leaves nothing and the identifier takes
    // over.
    EXPECT_EQ(senderOf("com.example.app", "\u200B \x01\t\u00AD ")->name, "com.example.app");
    // The zero-width space vanishes without leaving a gap, so the two halves join.
    EXPECT_EQ(senderOf("com.example.app", "  Dic\u200Btation\n")->name, "Dictation");
    EXPECT_EQ(senderOf("com.example.app", std::string(70, 'n'))->name, std::string(64, 'n'));
    // Characters, not bytes: 70 letters "é" written as e + combining accent keep 64 of them.
    std::string accented;
    // Each letter takes three bytes and two code points. The full name has 210 bytes and the kept
    // one 192, so a limit counted in either unit would cut too early.
    for (int i = 0; i < 70; ++i) accented += "e\u0301";
    std::string kept;
    for (int i = 0; i < 64; ++i) kept += "e\u0301";
    EXPECT_EQ(senderOf("com.example.app", accented)->name, kept);
    // The identifier decides here: the fixed name replaces the one passed in, and also fills in
    // for a missing one.
    EXPECT_EQ(senderOf("com.apple.WorkflowKit.BackgroundShortcutRunner", "BackgroundShortcutRunner")->name, "Shortcuts");
    EXPECT_EQ(senderOf("com.apple.shortcuts.events", std::nullopt)->name, "Shortcuts");

    // The initialiser keeps the identifier as handed when the name gives nothing.
    EXPECT_EQ(CommandSender("Com.X", std::nullopt, false, std::nullopt).name, "Com.X");
    EXPECT_EQ(CommandSender("Com.X", std::nullopt, false, std::nullopt).bundleId, "com.x");

    struct Case {
        std::optional<std::string> signer;
        std::optional<std::string> kept;
    };
    // A signer has 1 to 64 ASCII letters or digits. Anything else becomes no signer while the
    // sender survives, which the unchecked arrow in the loop relies on.
    const Case signers[] = {
        {"ABCDE12345", "ABCDE12345"},
        {"apple", "apple"},
        {"ABC-123", std::nullopt},
        {"", std::nullopt},
        {std::string(64, 'A'), std::string(64, 'A')},
        {std::string(65, 'A'), std::nullopt},
        {"TEAMÄ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : signers) {
        EXPECT_EQ(senderOf("com.example.app", "A", {}, c.signer)->signer, c.kept) << c.signer.value_or("<none>");
    }
}

TEST(CommandSenders, Browsers) {
    const AutomationPolicy::Handlers handlers = {"Com.Example.Browser"};
    struct Case {
        const char* id;
        bool browser;
    };
    // An entry normally matches the whole identifier or a longer one that continues with a dot, so
    // chrome.helper counts and chromehelper does not. The webkit entry is looser: it matches as a
    // bare prefix, hence webkitx.
    const Case cases[] = {
        {"com.google.chrome", true},
        {"COM.GOOGLE.CHROME", true},
        {"com.google.chrome.helper", true},
        {"com.google.chromehelper", false},
        {"com.apple.webkit", true},
        {"com.apple.webkit.webcontent", true},
        {"com.apple.webkitx", true},
        {"com.apple.safari.webapp.abc", true},
        {"com.apple.safari.webapp", true}, // a sub-process of Safari
        {"com.apple.safarix", false},
        {"com.example.browser", true},
        {"com.example.browser.renderer", true},
        {"com.example.browserx", false},
        {"com.example.notes", false},
        // What Linux reports for listed browsers.
        {"google-chrome", true},
        {"firefox", true},
        {"microsoft-edge", true},
        {"com.microsoft.edge", true},
        {"zoom", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AutomationPolicy::isBrowser(c.id, handlers), c.browser) << c.id;
    }
    // The same identifier stops being a browser once the handler list is empty, so the list alone
    // made it one.
    EXPECT_FALSE(AutomationPolicy::isBrowser("com.example.browser", {}));
    EXPECT_TRUE(senderOf("com.example.browser.gpu", "Helper", handlers)->isBrowser);
    EXPECT_FALSE(senderOf("com.example.notes", "Notes", handlers)->isBrowser);
}

TEST(CommandSenders, Sources) {
    EXPECT_TRUE(CommandSource::intent().isIntent());
    EXPECT_FALSE(CommandSource::url(std::nullopt).isIntent());
    // A link from an unknown sender must stay distinct from an intent, since the policy asks for
    // one and runs the other.
    EXPECT_NE(CommandSource::url(std::nullopt), CommandSource::intent());
    const CommandSender a("com.a", "A", false, "T1");
    EXPECT_EQ(CommandSource::url(a), CommandSource::url(a));
    EXPECT_NE(CommandSource::url(a), CommandSource::url(CommandSender("com.a", "A", false, "T2")));
}
