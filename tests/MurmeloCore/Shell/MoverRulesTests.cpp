/*
 * Checks the two rules behind the offer to move the app into Applications: how build strings are
 * ordered, and which sentences the offer shows for the state in MoveOffer.
 */
#include "MurmeloCore/Shell/MoverRules.h"

#include <gtest/gtest.h>

using murmelo::shell::compareBuilds;
using murmelo::shell::MoveOffer;
using murmelo::shell::moveOfferText;

TEST(MoverRules, BuildsCompareDigitRunsAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The result is exactly -1, 0 or 1. Leading zeros do not count, a string that is a prefix of
    // the other comes first, and text between numbers compares as text. The 21-digit run does not
    // fit in 64 bits, so runs cannot simply be converted to an integer.
    const Case cases[] = {
        {"9", "10", -1},     {"10", "9", 1},        {"10", "10", 0},      {"1.2.10", "1.2.9", 1},
        {"007", "7", 0},     {"1.0", "1.0.1", -1},  {"0", "1", -1},       {"", "0", -1},
        {"2a", "2b", -1},    {"123456789012345678901", "99", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(compareBuilds(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(MoverRules, OfferTextNamesTheReasonAndWhatIsInTheWay) {
    MoveOffer offer;
    offer.translocated = true;
    EXPECT_EQ(moveOfferText(offer, false), "It is running from a temporary folder, where it can’t update itself. In "
                                           "Applications it updates by itself.");
    // translocated is still set, so this also shows that the disk image wins when both reasons
    // apply.
    offer.diskImage = true;
    offer.destination = MoveOffer::Destination::other;
    offer.destinationName = "Murmelo.AppImage";
    auto text = moveOfferText(offer, false);
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(text.rfind("It is running from the disk image", 0), 0u);
    EXPECT_NE(text.find("\n\nThe item named “Murmelo.AppImage” in Applications will be moved to the Trash."), std::string::npos);

    // Clears both reasons; with neither set, the text falls back to the read-only location.
    offer = {};
    offer.destination = MoveOffer::Destination::olderCopy;
    offer.othersRunning = true;
    EXPECT_NE(moveOfferText(offer, false).find("read-only location"), std::string::npos);
    EXPECT_NE(moveOfferText(offer, false).find("\n\nThe older version will be quit and replaced."), std::string::npos);
    offer.othersRunning = false;
    EXPECT_NE(moveOfferText(offer, true).find("\n\nСтарая версия в «Программах» будет заменена."), std::string::npos);
    offer.destination = MoveOffer::Destination::none;
    // With nothing in the way and no other copy running there is no second paragraph, hence no
    // blank line.
    EXPECT_EQ(moveOfferText(offer, false).find("\n\n"), std::string::npos);
    offer.othersRunning = true;
    EXPECT_NE(moveOfferText(offer, true).find("Запущенная копия Murmelo будет закрыта."), std::string::npos);
}
