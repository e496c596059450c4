/*
 * Follows the user's settings along their whole path: the defaults, changes arriving from the page
 * as JSON, the form sent back to it, and the form kept in the defaults file. Applying and loading
 * are equally tolerant, so a bad value is skipped while the good ones beside it still count. The
 * storage tests write and read real files in a scratch folder.
 */
#include "MurmeloCore/Shared/Settings.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using murmelo::Settings;
using nlohmann::json;
using platform::defaults::FileDefaults;
using testsupport::ScratchFolder;

namespace {

// Sets the languages by hand, so that expected values do not hang on what a plain Settings starts
// with.
Settings fresh() {
    Settings s;
    s.languages = {"en"};
    return s;
}

// Works on a copy, so the settings passed in can serve as the reference afterwards.
Settings applied(const json& changes, Settings s = fresh()) {
    s.apply(changes);
    return s;
}

} // namespace

TEST(Settings, DefaultsAndPageForm) {
    Settings s = fresh();
    EXPECT_FALSE(s.appId);
    EXPECT_TRUE(s.mic);
    EXPECT_EQ(s.theme, "auto");
    EXPECT_EQ(s.recognition, "cloud");
    EXPECT_FALSE(s.ticker || s.sounds || s.radar || s.captions || s.notes || s.speakers);
    EXPECT_TRUE(s.autosave && s.spotlight);
    EXPECT_EQ(s.keepDays, 0);
    EXPECT_FALSE(s.translateTo);
    EXPECT_EQ(s.translateView, "both");
    // The page form lists absent optionals as null, so it has 16 keys whether or not they are set.
    // The stored form leaves them out.
    EXPECT_EQ(s.json(), json::parse(R"({"appId":null,"mic":true,"languages":["en"],"theme":"auto",
        "recognition":"cloud","ticker":false,"sounds":false,"autosave":true,"spotlight":true,"keepDays":0,
        "radar":false,"captions":false,"translateTo":null,"translateView":"both","notes":false,"speakers":false})"));
    s.appId = "us.zoom.xos";
    s.translateTo = "de";
    EXPECT_EQ(s.json().size(), 16u);
    EXPECT_EQ(s.json()["appId"], "us.zoom.xos");
    EXPECT_EQ(s.json()["translateTo"], "de");
}

TEST(Settings, ApplyTakesValidValuesAndIgnoresTheRest) {
    // Each of the 16 values differs from its default, so a key that apply forgot would show up.
    // The unknown key must neither fail nor appear in the result.
    Settings all = applied({{"appId", "firefox"}, {"mic", false}, {"languages", {"de", "ru"}}, {"theme", "dark"},
                            {"recognition", "local"}, {"ticker", true}, {"sounds", true}, {"autosave", false},
                            {"spotlight", false}, {"keepDays", 30}, {"radar", true}, {"captions", true},
                            {"translateTo", "zh-Hans"}, {"translateView", "original"}, {"notes", true},
                            {"speakers", true}, {"unknown", 5}});
    EXPECT_EQ(all.json(), json::parse(R"({"appId":"firefox","mic":false,"languages":["de","ru"],"theme":"dark",
        "recognition":"local","ticker":true,"sounds":true,"autosave":false,"spotlight":false,"keepDays":30,
        "radar":true,"captions":true,"translateTo":"zh-Hans","translateView":"original","notes":true,"speakers":true})"));

    // Each of these leaves the settings as they were.
    Settings base = all;
    // The base holds no default values, so a bad value that reset its field would be noticed as
    // well. A list whose entries are all unsupported does not empty the languages, and one entry
    // that is no string rejects the whole list. Numbers of days outside the accepted set, such as
    // 7 or 90.5, are ignored rather than rounded. Input that is no object at all changes nothing.
    for (const auto& bad : {json{{"languages", {"xx", "EN"}}}, json{{"languages", json::array()}},
                            json{{"languages", {"de", 1}}}, json{{"languages", "de"}}, json{{"theme", "Dark"}},
                            json{{"theme", "sepia"}}, json{{"recognition", "Cloud"}}, json{{"mic", "true"}},
                            json{{"mic", 1}}, json{{"ticker", nullptr}}, json{{"keepDays", 7}},
                            json{{"keepDays", "30"}}, json{{"keepDays", true}}, json{{"keepDays", 90.5}},
                            json{{"translateTo", "pt_BR"}}, json{{"translateTo", 3}}, json{{"translateView", "all"}},
                            json{{"spotlight", json::object()}}, json::array({1, 2}), json("settings"), json(nullptr),
                            json::object()}) {
        EXPECT_EQ(applied(bad, base), base) << bad.dump();
    }

    // An unsupported code drops out alone, and duplicates are kept.
    EXPECT_EQ(applied({{"languages", {"de", "xx", "de"}}}).languages, (std::vector<std::string>{"de", "de"}));
    EXPECT_EQ(applied({{"keepDays", 90}}).keepDays, 90);
    // Zero is a value to apply, not a missing one.
    EXPECT_EQ(applied({{"keepDays", 0}}, applied({{"keepDays", 90}})).keepDays, 0);
    EXPECT_EQ(applied({{"keepDays", 30.0}}).keepDays, 30); // the page's numbers are doubles
    EXPECT_FALSE(applied({{"appId", nullptr}}, base).appId);
    // A number clears appId just as null does, whereas translateTo is cleared by null but ignored
    // 3 in the list above.
    EXPECT_FALSE(applied({{"appId", 12}}, base).appId);
    EXPECT_EQ(applied({{"mic", true}}, base).appId, "firefox"); // no "appId" key, no change
    EXPECT_FALSE(applied({{"translateTo", nullptr}}, base).translateTo);
}

TEST(Settings, LanguageTags) {
    // A tag is two or three letters, then at most two parts of two to eight letters or digits,
    // joined by hyphens. Case does not matter.
    for (const char* tag : {"en", "eng", "EN", "zh-Hans", "sr-Latn-RS", "de-12345678", "pt-BR", "es-419"}) {
        EXPECT_TRUE(Settings::isLanguageTag(tag)) << tag;
    }
    // The accented letter takes two bytes in UTF-8, so the first such tag is three bytes long and
    // would pass a check of length alone.
    for (const char* tag : {"", "e", "engl", "e1", "en-", "-en", "en--US", "en-U", "en-123456789", "pt_BR",
                            "a-bb-cc-dd", "en-US-ab-cd", "\xc3\xa9n", "en-\xc3\xa9t", "en US", "12"}) {
        EXPECT_FALSE(Settings::isLanguageTag(tag)) << tag;
    }
}

TEST(Settings, DefaultLanguagesFromPreferredOnes) {
    using List = std::vector<std::string>;
    struct Case { List preferred; List languages; };
    // The first preferred language that is supported wins, cut to its lower-case primary code, and
    // only that one is taken. With "sv-SE" and "zh-Hant-TW" the first is passed over and the
    // result is "zh". Empty parts are skipped, so "-de-AT" gives "de". If nothing fits, the result
    // is "en".
    for (const auto& c : {Case{{"pt-BR", "en-US"}, {"pt"}}, Case{{"sv-SE", "zh-Hant-TW"}, {"zh"}},
                          Case{{"sv-SE"}, {"en"}}, Case{{}, {"en"}}, Case{{"RU"}, {"ru"}},
                          Case{{"-de-AT"}, {"de"}}, Case{{"", "uk-UA"}, {"uk"}}}) {
        EXPECT_EQ(Settings::defaultLanguages(c.preferred), c.languages) << ::testing::PrintToString(c.preferred);
    }
}

TEST(Settings, UsesCloud) {
    Settings s = fresh();
    EXPECT_TRUE(s.usesCloud(true));
    EXPECT_TRUE(s.usesCloud(false));
    // Now the argument decides: false still means the cloud, even with "local" chosen.
    s.recognition = "local";
    EXPECT_FALSE(s.usesCloud(true));
    EXPECT_TRUE(s.usesCloud(false));
}

TEST(Settings, SaveAndLoadThroughTheDefaultsFile) {
    ScratchFolder scratch;
    auto path = scratch / "defaults.json";
    {
        FileDefaults empty(path);
        // A file that does not exist yet loads as plain defaults.
        EXPECT_EQ(Settings::load(empty), Settings());
    }
    Settings plain; // absent optionals are left out of the stored form
    plain.keepDays = 90;
    plain.languages = {"kk", "ja"};
    Settings full = plain;
    full.appId = "system";
    full.translateTo = "sr-Latn";
    full.theme = "light";
    for (const Settings& s : {plain, full}) {
        {
            // The writer's scope ends before a second store opens the same path, so the comparison
            // below covers the round trip through the file.
            FileDefaults store(path);
            s.save(store);
        }
        FileDefaults store(path);
        EXPECT_EQ(Settings::load(store), s);
        auto stored = store.dictionary("settings");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->contains("appId"), s.appId.has_value());
        EXPECT_EQ(stored->contains("translateTo"), s.translateTo.has_value());
        // 16 settings less the two optional ones leave 14 keys; the full settings have both and so
        // reach 16.
        EXPECT_EQ(stored->size(), 14u + (s.appId ? 1 : 0) + (s.translateTo ? 1 : 0));
        // Kept as an integer in the file, although the page may send 30.0.
        EXPECT_TRUE((*stored)["keepDays"].is_number_integer());
    }
}

TEST(Settings, BadStoredValuesAreIgnoredOneByOne) {
    ScratchFolder scratch;
    auto path = scratch / "defaults.json";
    // Four values are unusable: a string for a switch, a number of days that is not offered, a
    // list without a supported language and a malformed tag. Only the theme and the sounds get
    // through.
    ScratchFolder::write(path, R"({"settings": {"mic": "no", "theme": "dark", "keepDays": 45,
                                   "languages": ["xx"], "sounds": true, "translateTo": "not a tag"}})");
    FileDefaults store(path);
    Settings loaded = Settings::load(store);
    Settings expected;
    expected.theme = "dark";
    expected.sounds = true;
    EXPECT_EQ(loaded, expected);

    // An entry of the wrong type as a whole counts like a missing one.
    store.set("settings", "not a dictionary");
    EXPECT_EQ(Settings::load(store), Settings());
}

TEST(Settings, CorruptDefaultsFileGivesDefaultsAndIsRecovered) {
    ScratchFolder scratch;
    auto path = scratch / "defaults.json";
    // Both closing braces are missing, so the file does not parse and even the readable theme is
    // lost.
    ScratchFolder::write(path, R"({"settings": {"theme": "dark")"); // cut short
    std::vector<std::string> reports;
    // The callback holds a reference to the list, which is declared first and therefore outlives
    // the store.
    FileDefaults store(path, [&](const std::string& line) { reports.push_back(line); });
    Settings loaded = Settings::load(store);
    EXPECT_EQ(loaded, Settings());
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(scratch / "defaults.json.corrupt"));

    // The same store must still be usable after the failure and write a valid file at the original
    // path.
    loaded.apply({{"theme", "light"}});
    loaded.save(store);
    // The first store is still alive here, so the save must have reached the file without waiting
    // for its destructor.
    FileDefaults reread(path);
    EXPECT_EQ(Settings::load(reread).theme, "light");
}
