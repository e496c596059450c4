/*
 * Checks the store of apps whose commands may run without asking: loading it from saved JSON,
 * adding and matching senders, and listing names for display. Loading and allow apply similar
 * rules, so entries with bad identifiers, browsers, relays and missing signers stay out either
 * way. Identifiers are keyed in lower case and a match also needs the exact signer. The name never
 * decides a match, but it is cleaned, told apart in lists and used to spot lookalikes.
 */
#include "MurmeloCore/Automation/TrustStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace murmelo;
using Json = platform::foundation::Json;

namespace {

CommandSender signedBy(const std::string& id, const std::string& name, std::optional<std::string> signer) {
    return CommandSender(id, name, false, std::move(signer));
}

// Two digits keep text order equal to number order, which the test of the fifty-entry limit
// depends on.
std::string key(int i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "com.app%02d", i);
    return buffer;
}

} // namespace

TEST(TrustStore, LoadSkipsWhatItCannotUse) {
    const Json stored = {
        {"com.good.one", {{"name", " Good\u200B One "}, {"signer", "TEAM1"}}},
        {"com.no.signer", {{"name", "X"}}},
        {"com.empty.signer", {{"name", "X"}, {"signer", ""}}},
        {"com.dot.signer", {{"name", "X"}, {"signer", "TE.AM"}}},
        {"com.long.signer", {{"name", "X"}, {"signer", std::string(65, 'A')}}},
        {"com.number.signer", {{"name", "X"}, {"signer", 12}}},
        {"com.no.name", {{"signer", "T"}}},
        {"com.blank.name", {{"name", " \u200E\n"}, {"signer", "T"}}},
        {"com.number.name", {{"name", 1}, {"signer", "T"}}},
        {"com.not.dict", "T"},
        {"com.google.chrome", {{"name", "Chrome"}, {"signer", "T"}}},
        {"com.google.chrome.helper", {{"name", "Chrome"}, {"signer", "T"}}},
        {"firefox", {{"name", "Firefox"}, {"signer", "T"}}},
        {"com.apple.dock", {{"name", "Dock"}, {"signer", "apple"}}},
        {"com.has space", {{"name", "X"}, {"signer", "T"}}},
        {"com.long.name", {{"name", std::string(70, 'n')}, {"signer", "T"}, {"extra", true}}},
    };
    const TrustStore store(stored);
    // Of sixteen entries only the first and the last survive. A bad entry is dropped by itself and
    // does not spoil the rest.
    ASSERT_EQ(store.apps.size(), 2u);
    EXPECT_EQ(store.apps.at("com.good.one"), (TrustStore::Entry{"Good One", "TEAM1"}));
    EXPECT_EQ(store.apps.at("com.long.name"), (TrustStore::Entry{std::string(64, 'n'), "T"}));
    // Saving writes the cleaned values: the name is cut to 64 characters and the unknown "extra"
    // field is gone.
    EXPECT_EQ(store.defaultsValue(),
              (Json{{"com.good.one", {{"name", "Good One"}, {"signer", "TEAM1"}}},
                    {"com.long.name", {{"name", std::string(64, 'n')}, {"signer", "T"}}}}));
    EXPECT_EQ(TrustStore(store.defaultsValue()), store);

    // Stored values that are not an object give an empty store instead of an error.
    for (const Json& odd : {Json("text"), Json::array({1, 2}), Json(nullptr), Json(3)}) {
        EXPECT_TRUE(TrustStore(odd).isEmpty()) << odd.dump();
    }
    EXPECT_TRUE(TrustStore(std::nullopt).isEmpty());
}

TEST(TrustStore, CaseVariantsLoadAsOneEntry) {
    const Json stored = {
        {"com.Example.App", {{"name", "Upper"}, {"signer", "T1"}}},
        {"com.example.app", {{"name", "Lower"}, {"signer", "T2"}}},
    };
    const TrustStore store(stored);
    ASSERT_EQ(store.apps.size(), 1u);
    // Both keys fold to the same identifier, and the entry whose key was already in lower case is
    // the one kept.
    EXPECT_EQ(store.apps.at("com.example.app"), (TrustStore::Entry{"Lower", "T2"}));
    EXPECT_TRUE(store.contains("COM.EXAMPLE.APP"));
    EXPECT_FALSE(store.contains("com.example"));
}

TEST(TrustStore, FiftyEntries) {
    Json stored = Json::object();
    // Inserted from 59 down to 0, yet 0 to 49 are kept, so the limit follows key order and not the
    // order of insertion.
    for (int i = 59; i >= 0; --i) stored[key(i)] = {{"name", "App " + std::to_string(i)}, {"signer", "T"}};
    stored["aaa bad key"] = {{"name", "Bad"}, {"signer", "T"}}; // skipped, so it takes no place
    TrustStore store(stored);
    ASSERT_EQ(store.apps.size(), 50u);
    EXPECT_TRUE(store.contains(key(0)));
    // The bad key sorts before all the others. If it had taken a place, this entry would have been
    // pushed out.
    EXPECT_TRUE(store.contains(key(49)));
    EXPECT_FALSE(store.contains(key(50)));

    EXPECT_FALSE(store.allow(signedBy("com.newcomer", "New", "T")));
    EXPECT_FALSE(store.contains("com.newcomer"));
    // A full store still updates an app it already holds, because that needs no new place.
    EXPECT_TRUE(store.allow(signedBy(key(3), "Renamed", "T9")));
    EXPECT_EQ(store.apps.at(key(3)), (TrustStore::Entry{"Renamed", "T9"}));
    store.forgetAll();
    EXPECT_TRUE(store.isEmpty());
    EXPECT_TRUE(store.allow(signedBy("com.newcomer", "New", "T")));
}

TEST(TrustStore, AllowRefusesUntrustableSenders) {
    TrustStore store;
    // One reason for refusal per line: the browser flag, no signer, a system relay, then two known
    // browser identifiers with the flag unset.
    EXPECT_FALSE(store.allow(CommandSender("com.example.app", "App", true, "T")));
    EXPECT_FALSE(store.allow(signedBy("com.example.app", "App", std::nullopt)));
    EXPECT_FALSE(store.allow(signedBy("com.apple.dock", "Dock", "apple")));
    EXPECT_FALSE(store.allow(signedBy("com.brave.browser", "Brave", "T")));
    EXPECT_FALSE(store.allow(signedBy("google-chrome", "Chrome", "T")));
    EXPECT_TRUE(store.isEmpty());

    EXPECT_TRUE(store.allow(signedBy("Com.Example.App", "App", "Team")));
    // The name plays no part in the match, so an app may change it and stay allowed. A signer that
    // differs in case does not match.
    EXPECT_TRUE(store.allows(signedBy("com.example.app", "Other name", "Team")));
    EXPECT_FALSE(store.allows(signedBy("com.example.app", "App", "team")));
    EXPECT_FALSE(store.allows(signedBy("com.example.app", "App", std::nullopt)));
    EXPECT_FALSE(store.allows(signedBy("com.other.app", "App", "Team")));
}

TEST(TrustStore, Names) {
    struct Case {
        const char* what;
        std::vector<std::tuple<std::string, std::string, std::string>> entries; // id, name, signer
        std::vector<std::string> names;
    };
    // Names equal apart from case get their identifier appended once their signers differ. This
    // covers the whole group: in the last case com.a and com.b share signer A, but com.c brings in
    // C, so all three are marked. With one signer, identical names collapse into one and case
    // variants stay separate.
    const Case cases[] = {
        {"case variants, two signers",
         {{"com.a.notes", "Notes", "A"}, {"com.b.notes", "notes", "B"}},
         {"Notes (com.a.notes)", "notes (com.b.notes)"}},
        {"case variants, one signer", {{"com.a.notes", "notes", "A"}, {"com.b.notes", "Notes", "A"}}, {"Notes", "notes"}},
        {"same name and signer", {{"com.a.x", "Recorder", "A"}, {"com.b.x", "Recorder", "A"}}, {"Recorder"}},
        {"sorted ignoring case",
         {{"com.z", "zeta", "A"}, {"com.b", "Beta", "A"}, {"com.a", "alpha", "A"}, {"com.d", "Дельта", "A"}},
         {"alpha", "Beta", "zeta", "Дельта"}},
        {"three with two signers",
         {{"com.a", "Notes", "A"}, {"com.b", "Notes", "A"}, {"com.c", "NOTES", "C"}, {"com.d", "Other", "C"}},
         {"Notes (com.a)", "Notes (com.b)", "NOTES (com.c)", "Other"}},
    };
    for (const Case& c : cases) {
        TrustStore store;
        for (const auto& [id, name, signer] : c.entries) ASSERT_TRUE(store.allow(signedBy(id, name, signer)));
        EXPECT_EQ(store.names(), c.names) << c.what;
    }
}

TEST(TrustStore, Lookalikes) {
    TrustStore store;
    ASSERT_TRUE(store.allow(signedBy("com.real.recorder", "Recorder", "A")));
    // A lookalike bears a stored name, ignoring case, without the stored signer. Another app from
    // the same signer is not one, while the stored identifier with a new signer is.
    EXPECT_TRUE(store.isLookalike(signedBy("com.fake.recorder", "RECORDER", "B")));
    EXPECT_TRUE(store.isLookalike(signedBy("com.fake.recorder", "recorder", std::nullopt)));
    EXPECT_FALSE(store.isLookalike(signedBy("com.fake.recorder", "Recorder", "A")));
    EXPECT_TRUE(store.isLookalike(signedBy("com.real.recorder", "Recorder", "B")));
    EXPECT_FALSE(store.isLookalike(signedBy("com.real.recorder", "Recorder", "A")));
    EXPECT_FALSE(store.isLookalike(signedBy("com.other", "Other", std::nullopt)));
}

TEST(TrustStore, FieldRules) {
    EXPECT_FALSE(TrustStore::cleanName(std::nullopt));
    EXPECT_EQ(TrustStore::cleanName("\u202EevilName\u202C"), "evilName");
    // The zero-width joiner is a format character too.
    EXPECT_EQ(TrustStore::cleanName("👩\u200D👧 Family"), "👩👧 Family");
    std::string flags;
    for (int i = 0; i < 65; ++i) flags += "🇷🇺";
    // Each flag is two code points of four bytes, so 8 bytes, and 65 flags are cut to 64, or 512
    // bytes. Counting code points would keep only 32 flags.
    EXPECT_EQ(platform::foundation::Json(*TrustStore::cleanName(flags)).get<std::string>().size(), 64u * 8);
    EXPECT_TRUE(TrustStore::isValidBundleId("a"));
    EXPECT_FALSE(TrustStore::isValidBundleId("a/b"));
    // The explicit length keeps the zero byte inside the view. Without it the view would end after
    // "a", which is a valid identifier.
    EXPECT_FALSE(TrustStore::isValidBundleId(std::string_view("a\0b", 3)));
}
