/*
 * Checks the notice shown after an update and the web addresses it and other parts of the app
 * open. For the notice, noteLaunch compares the running version with the last one and yields a
 * Pending record; that record survives a restart through stored and fromStored, and announce and
 * deadline then decide whether it still applies. The address tests cover building tagged links and
 * recognising them again. Time is passed in as an argument, so no test waits or reads the real
 * clock.
 */
#include "MurmeloCore/Shared/SiteLinks.h"
#include "MurmeloCore/Shared/WhatsNew.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using murmelo::SiteLinks;
using murmelo::WhatsNew;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// A fake clock: a fixed moment and offsets from it.
const WhatsNew::Date T = WhatsNew::Date(std::chrono::seconds(1'800'000'000));
} // namespace

TEST(WhatsNew, Versions) {
    // One to four parts separated by dots, each of one to nine digits. Nine digits fit in a 32-bit
    // integer, ten may not.
    for (const char* v : {"1", "1.2", "1.2.3", "1.2.3.4", "0", "123456789.0"}) EXPECT_TRUE(WhatsNew::isVersion(v)) << v;
    for (const char* v : {"", ".1", "1.", "1..2", "1.2.3.4.5", "1.2b", "v1.2", "1234567890", "1.-2", " 1", "dev"}) {
        EXPECT_FALSE(WhatsNew::isVersion(v)) << v;
        EXPECT_FALSE(WhatsNew::shouldRemember(v)) << v;
    }
    struct Case { const char* a; const char* b; bool newer; };
    // Parts compare as numbers and missing ones count as 0, so 1.2 and 1.2.0 are equal in both
    // directions. If either side is not a version the answer is false, which keeps a development
    // build from being announced.
    for (auto c : {Case{"1.10", "1.9", true}, Case{"1.2", "1.2.0", false}, Case{"1.2.0", "1.2", false},
                   Case{"1.2.0.1", "1.2", true}, Case{"2", "1.99.99", true}, Case{"1.2.0", "1.1.9", true},
                   Case{"1.2.0", "1.3.0", false}, Case{"010", "9", true}, Case{"1.3", "dev", false},
                   Case{"dev", "1.0", false}, Case{"999999999.1", "999999999", true}}) {
        EXPECT_EQ(WhatsNew::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    }
}

TEST(WhatsNew, NoteLaunch) {
    // The flag is false here and true in the loop below, yet the outcome follows the versions
    // alone: it matters only when no last version is known.
    auto noted = WhatsNew::noteLaunch("1.2.0", std::string("1.1.9"), false, T);
    EXPECT_EQ(noted, (WhatsNew::Pending{"1.2.0", T}));
    for (const char* last : {"1.2.0", "1.2", "1.3.0"}) {
        EXPECT_FALSE(WhatsNew::noteLaunch("1.2.0", std::string(last), true, T)) << last;
    }
    EXPECT_FALSE(WhatsNew::noteLaunch("1.2.0", std::nullopt, false, T)); // first launch ever
    // Without a last version the flag decides: true means the app was used before, so the update
    // is noted.
    EXPECT_TRUE(WhatsNew::noteLaunch("1.2.0", std::nullopt, true, T));
    EXPECT_FALSE(WhatsNew::noteLaunch("dev", std::string("1.0"), true, T));
    EXPECT_TRUE(WhatsNew::noteLaunch("1.0", std::string("dev"), true, T) == std::nullopt); // not newer than a non-version
}

TEST(WhatsNew, AnnounceWindowAndDeadline) {
    std::optional<WhatsNew::Pending> pending = WhatsNew::Pending{"1.2.0", T};
    struct Case { WhatsNew::Date now; bool announced; };
    // The window runs from one day before the recorded moment, inclusive, to 14 days after it,
    // exclusive: 14 * 86400 = 1209600 seconds is already too late, one millisecond less is not.
    // The day before allows for a clock that was set back.
    for (auto c : {Case{T, true}, Case{T - 86400s, true}, Case{T - 86401s, false}, Case{T + 1209599s, true},
                   Case{T + 1209600s, false}, Case{T + 1209599999ms, true}, Case{T + 30 * 86400s, false}}) {
        auto offset = std::chrono::duration<double>(c.now - T).count();
        EXPECT_EQ(WhatsNew::announce(pending, "1.2.0", c.now), c.announced ? std::optional<std::string>("1.2.0") : std::nullopt)
            << offset;
        // The deadline is counted from the recorded moment and not from now, so it stays the same
        // however often it is asked for.
        EXPECT_EQ(WhatsNew::deadline(pending, "1.2.0", c.now),
                  c.announced ? std::optional<WhatsNew::Date>(T + 14 * 86400s) : std::nullopt)
            << offset;
    }
    EXPECT_FALSE(WhatsNew::announce(pending, "1.2.1", T));
    EXPECT_FALSE(WhatsNew::announce(pending, "1.2", T)); // exact match, not numeric
    EXPECT_FALSE(WhatsNew::announce(std::nullopt, "1.2.0", T));
    EXPECT_FALSE(WhatsNew::deadline(std::nullopt, "1.2.0", T));
}

TEST(WhatsNew, Anchors) {
    struct Case { const char* version; const char* anchor; };
    for (auto c : {Case{"1.0.3", "mac-1-0-3"}, Case{"10.20.30", "mac-10-20-30"}, Case{"2.0", "mac-latest"},
                   Case{"1.2.3.4", "mac-latest"}, Case{"dev", "mac-latest"}, Case{"1.2.x", "mac-latest"},
                   Case{"", "mac-latest"}}) {
        EXPECT_EQ(WhatsNew::anchor(c.version), c.anchor) << c.version;
    }
}

TEST(WhatsNew, PendingStoredForm) {
    // A quarter of a second has an exact binary form, so the stored number can be compared without
    // tolerance and the round trip loses nothing.
    WhatsNew::Pending pending{"1.2.0", T + 250ms};
    json stored = pending.stored();
    EXPECT_EQ(stored, json::parse(R"({"to":"1.2.0","at":1800000000.25})"));
    EXPECT_EQ(WhatsNew::Pending::fromStored(&stored), pending);

    // An integer is accepted as well as a fraction, and 0 is a real moment, not a missing value.
    json epoch = {{"to", "1.2"}, {"at", 0}};
    EXPECT_EQ(WhatsNew::Pending::fromStored(&epoch), (WhatsNew::Pending{"1.2", WhatsNew::Date{}}));
    // Each record has one thing wrong: a missing field, a wrong type, an invalid version, a time
    // that is not finite, or no object at all. 1e300 is finite and still refused, so a check for
    // infinity alone is not enough. true must not pass as the number 1.
    for (const json& bad : {json{{"to", "1.2"}, {"at", "0"}}, json{{"to", "1.2"}}, json{{"at", 0}},
                            json{{"to", 12}, {"at", 0}}, json{{"to", "v1.2"}, {"at", 0}},
                            json{{"to", "1.2"}, {"at", std::numeric_limits<double>::infinity()}},
                            json{{"to", "1.2"}, {"at", std::numeric_limits<double>::quiet_NaN()}},
                            json{{"to", "1.2"}, {"at", 1e300}}, json{{"to", "1.2"}, {"at", true}},
                            json::array({"1.2", 0}), json("1.2"), json(nullptr)}) {
        // dump writes infinity and NaN as null, so a failure message for those two shows null.
        EXPECT_FALSE(WhatsNew::Pending::fromStored(&bad)) << bad.dump();
    }
    EXPECT_FALSE(WhatsNew::Pending::fromStored(nullptr));
}

TEST(SiteLinks, TagValues) {
    // Letters, digits, dot, underscore and hyphen are allowed, from 1 to 64 characters. Characters
    // with a meaning in a query, such as & and =, are refused rather than encoded.
    EXPECT_TRUE(SiteLinks::isTagValue("menu"));
    EXPECT_TRUE(SiteLinks::isTagValue("status.menu_2-x"));
    EXPECT_TRUE(SiteLinks::isTagValue(std::string(64, 'a')));
    for (const std::string& bad : {std::string(65, 'a'), std::string(), std::string("status menu"),
                                   std::string("m\xc3\xa9nu"), std::string("a/b"), std::string("a&b"),
                                   std::string("a=b")}) {
        EXPECT_FALSE(SiteLinks::isTagValue(bad)) << bad;
    }
}

TEST(SiteLinks, Building) {
    const char* install = "https://murmelo.app/install/?utm_source=mac&utm_medium=menu&utm_campaign=chrome";
    // A query, a fragment or a trailing slash on the site is dropped before the path is added, so
    // all four forms give the same address.
    for (const char* site : {"https://murmelo.app", "https://murmelo.app/", "https://murmelo.app?ref=x#top",
                             "https://murmelo.app/?a=b"}) {
        EXPECT_EQ(SiteLinks::chromeExtension(site, "menu"), install) << site;
        EXPECT_EQ(SiteLinks::changelog(site, "1.0.3"), "https://murmelo.app/changelog/#mac-1-0-3") << site;
    }
    // The port and an existing path are kept, and the new path goes after them.
    EXPECT_EQ(SiteLinks::chromeExtension("https://example.com:8443/en/", "statusmenu"),
              "https://example.com:8443/en/install/?utm_source=mac&utm_medium=statusmenu&utm_campaign=chrome");
    EXPECT_EQ(SiteLinks::changelog("https://example.com/en", "2.0"), "https://example.com/en/changelog/#mac-latest");

    // Here a refused medium gives no address at all; the Links wrapper is the one that falls back
    // to the plain install page.
    for (const char* medium : {"", "status menu", "men\xc3\xbc", "a/b"}) {
        EXPECT_FALSE(SiteLinks::chromeExtension("https://murmelo.app", medium)) << medium;
    }
    EXPECT_FALSE(SiteLinks::chromeExtension("https://murmelo.app", std::string(65, 'm')));
    // The scheme has to be https in lower case, followed by a host and, if present, a numeric
    // port. Both builders refuse the same sites.
    for (const char* site : {"http://murmelo.app", "HTTPS://murmelo.app", "https://", "https:murmelo.app",
                             "murmelo.app", "", "https://mur melo.app", "https://murmelo.app:80x",
                             "ftp://murmelo.app"}) {
        EXPECT_FALSE(SiteLinks::chromeExtension(site, "menu")) << site;
        EXPECT_FALSE(SiteLinks::changelog(site, "1.0.0")) << site;
    }
}

TEST(SiteLinks, Recognition) {
    const std::map<std::string, std::string> tags = {{"utm_source", "mac"}, {"utm_campaign", "chrome"}};
    const std::string host = "murmelo.app";
    struct Case { std::optional<std::string> address; bool ours; };
    // Each required tag has to appear exactly once with exactly the expected value; repeating it
    // fails even when both values agree. Other parameters, their order and a fragment do not
    // matter. Values are percent-decoded first, so m%61c equals mac. The host is compared whole
    // and with case, so neither a longer name that starts with it nor a capital letter matches.
    for (const auto& c : {
             Case{"https://murmelo.app/install/?utm_source=mac&utm_medium=menu&utm_campaign=chrome", true},
             Case{"https://murmelo.app/install/?utm_campaign=chrome&x=1&utm_source=mac#frag", true},
             Case{"https://murmelo.app/install/?utm_source=mac&utm_source=mac&utm_campaign=chrome", false},
             Case{"https://murmelo.app/install/?utm_source=mac&utm_source=ios&utm_campaign=chrome", false},
             Case{"https://murmelo.app/install/?utm_source=Mac&utm_campaign=chrome", false},
             Case{"https://murmelo.app/install/?utm_source&utm_campaign=chrome", false},
             Case{"https://murmelo.app/install/?utm_campaign=chrome", false},
             Case{"https://evil.example/install/?utm_source=mac&utm_campaign=chrome", false},
             Case{"https://Murmelo.app/install/?utm_source=mac&utm_campaign=chrome", false},
             Case{"http://murmelo.app/install/?utm_source=mac&utm_campaign=chrome", false},
             Case{"https://murmelo.app.evil.example/?utm_source=mac&utm_campaign=chrome", false},
             Case{"https://murmelo.app/install/?utm_source=m%61c&utm_campaign=chrome", true},
             Case{"https://murmelo.app/in stall/?utm_source=mac&utm_campaign=chrome", false},
             Case{std::nullopt, false}}) {
        EXPECT_EQ(SiteLinks::isOurs(c.address, host, tags), c.ours) << c.address.value_or("(absent)");
    }
    // Without required tags, only the scheme and host are left to decide.
    EXPECT_TRUE(SiteLinks::isOurs("https://murmelo.app/anything", host, {}));
    EXPECT_FALSE(SiteLinks::isOurs("http://murmelo.app/anything", host, {}));
    // A tag whose own value is not a valid tag value never matches.
    EXPECT_FALSE(SiteLinks::isOurs("https://murmelo.app/?a=x%20y", host, {{"a", "x y"}}));
    // What the builder makes, the check accepts.
    EXPECT_TRUE(SiteLinks::isOurs(SiteLinks::chromeExtension("https://murmelo.app", "statusmenu"), host,
                                  {{"utm_source", "mac"}, {"utm_medium", "statusmenu"}, {"utm_campaign", "chrome"}}));
}
