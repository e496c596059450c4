/*
 * Checks the card that asks the user about an outside command, and the book that holds at most one
 * such card. Time is passed in as plain seconds, so the tests step over the 3 s hold and the 600 s
 * lifetime without sleeping. A card is offered with mayOpen(), placed with open(), and leaves
 * through take(), expire(), clear() or replacement. The later tests cover what the constructor
 * drops from its arguments and which keys reach the page.
 */
#include "MurmeloCore/Automation/AutomationAsk.h"

#include <gtest/gtest.h>

using namespace murmelo;
using Json = platform::foundation::Json;

namespace {

const CommandSender alpha("com.alpha", "Alpha", false, "T1");
const CommandSender beta("com.beta", "Beta", false, "T2");

// All cards from here ask for the same start and differ only in id, sender and opening time, the
// three values the book's rules are tested with.
AutomationAsk startCard(std::string id, std::optional<CommandSender> sender, double at) {
    return AutomationAsk(std::move(id), AutomationAsk::Kind::start, std::move(sender), true,
                         URLCommand{URLCommand::Start{"zoom", true}}, "us.zoom.xos", "Zoom", true, std::nullopt,
                         std::nullopt, at);
}

} // namespace

TEST(AskCards, HoldAndSameSender) {
    AskBook book;
    EXPECT_TRUE(book.mayOpen(startCard("a", alpha, 100)));
    // An empty result means that no earlier card was displaced; the open itself succeeded.
    EXPECT_FALSE(book.open(startCard("a", alpha, 100)));
    EXPECT_FALSE(book.mayOpen(startCard("b", beta, 102.9)));
    EXPECT_FALSE(book.mayOpen(startCard("b", std::nullopt, 102.9)));
    // The hold lasts 3 s from opening: another sender is turned away at 102.9 and let in at 103,
    // while the card's own sender may replace it after 0.1 s.
    EXPECT_TRUE(book.mayOpen(startCard("b", beta, 103)));
    EXPECT_TRUE(book.mayOpen(startCard("c", alpha, 100.1)));

    const auto replaced = book.open(startCard("b", beta, 103));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->id, "a");
    EXPECT_EQ(book.current->id, "b");

    AskBook anonymous;
    anonymous.open(startCard("x", std::nullopt, 0));
    // Two unknown senders count as the same one, but a known sender differs from an unknown one.
    EXPECT_TRUE(anonymous.mayOpen(startCard("y", std::nullopt, 0.5)));
    EXPECT_FALSE(anonymous.mayOpen(startCard("y", alpha, 0.5)));
}

TEST(AskCards, TakeExpireClear) {
    AskBook book;
    book.open(startCard("a", alpha, 100));
    // A wrong id must leave the open card where it is.
    EXPECT_FALSE(book.take("wrong", 101));
    ASSERT_TRUE(book.current);
    // Opened at 100, the card lives until 700: an answer at 699.9 still counts, one at exactly 700
    // does not.
    const auto taken = book.take("a", 699.9);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, "a");
    EXPECT_FALSE(book.current);

    book.open(startCard("a", alpha, 100));
    EXPECT_FALSE(book.take("a", 700)); // expired: removed silently
    EXPECT_FALSE(book.current);
    EXPECT_FALSE(book.take("a", 101));

    book.open(startCard("a", alpha, 100));
    EXPECT_FALSE(book.expire(699.9));
    EXPECT_TRUE(book.current);
    EXPECT_TRUE(book.expire(700));
    EXPECT_FALSE(book.current);
    EXPECT_FALSE(book.expire(800));

    EXPECT_FALSE(book.clear());
    book.open(startCard("a", alpha, 100));
    EXPECT_TRUE(book.clear());
    EXPECT_FALSE(book.current);
}

TEST(AskCards, NormalisedFieldsAndPageForm) {
    const AutomationAsk waiting(
        "s1", AutomationAsk::Kind::start, alpha, true, URLCommand{URLCommand::Start{"zoom", std::nullopt}},
        std::nullopt, "Zoom", std::nullopt, "zoom", "com.alpha", 5);
    EXPECT_TRUE(waiting.waits);
    // The microphone and the application id were not given, so their keys are left out rather than
    // written as null.
    EXPECT_EQ(waiting.json(), (Json{{"id", "s1"},
                                    {"kind", "start"},
                                    {"sender", "Alpha"},
                                    {"allowAlways", true},
                                    {"senderId", "com.alpha"},
                                    {"appName", "Zoom"},
                                    {"waits", true}}));

    const AutomationAsk copy("c1", AutomationAsk::Kind::copy, std::nullopt, true,
                             URLCommand{URLCommand::Copy{CopyFormat::stamps}}, "us.zoom.xos", "Zoom", false, "zoom",
                             "com.alpha", 5);
    // The constructor was handed a wait query, a sender id and permission for "always", and the
    // copy card keeps none of them.
    EXPECT_FALSE(copy.waits);
    EXPECT_FALSE(copy.waitQuery);
    EXPECT_FALSE(copy.allowAlways);
    EXPECT_FALSE(copy.senderId);
    EXPECT_TRUE(copy.stamps());
    EXPECT_EQ(copy.json(),
              (Json{{"id", "c1"}, {"kind", "copy"}, {"sender", nullptr}, {"allowAlways", false}, {"stamps", true}}));

    const AutomationAsk plain = startCard("s2", alpha, 0);
    EXPECT_FALSE(plain.waits);
    EXPECT_FALSE(plain.stamps());
    EXPECT_EQ(plain.json(), (Json{{"id", "s2"},
                                  {"kind", "start"},
                                  {"sender", "Alpha"},
                                  {"allowAlways", true},
                                  {"appId", "us.zoom.xos"},
                                  {"appName", "Zoom"},
                                  {"mic", true}}));
}

TEST(AskCards, IdsAndRawValues) {
    const std::string a = AutomationAsk::makeID(), b = AutomationAsk::makeID();
    EXPECT_NE(a, b);
    // 36 characters is the length of a UUID in text form with its hyphens; the letters must be
    // lower case.
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(a, platform::foundation::Json(a).get<std::string>());
    EXPECT_EQ(a.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(fromRawValue<AskAnswer>("always"), AskAnswer::always);
    EXPECT_FALSE(fromRawValue<AskAnswer>("never"));
    EXPECT_EQ(fromRawValue<AutomationAsk::Kind>("copy"), AutomationAsk::Kind::copy);
}
