// The translation commands through a real bridge over fakes: the unavailable replies, the main view
// only rule, argument checks, the reply against the current target, the snapshot flag, the relay to
// the captions view, the download card, and the settings chain that stops translations.
#include "Murmelo/Bridge/BridgeFixture.h"
#include "Murmelo/Translation/TranslationFeature.h"
#include "TranslationTestSupport.h"

using namespace murmelo;
using namespace translationtest;
using bridgetest::Answer;
using nlohmann::json;

namespace {

// Runs the commands against a real bridge and translator, while the pair lookup, sessions and
// downloads below are fakes. A test calls install() first, since feature and bridge are used
// without a null check.
class TranslationCommandsTest : public bridgetest::BridgeTest {
protected:
    // Sessions in the order the translator asked for them. Sharing ownership lets a test read a
    // session's stop count after the translator has let go of it.
    std::vector<std::shared_ptr<FakePairSession>> made;
    int settingsOpened = 0;
    // Completion of the latest fetch. No test here calls it, so a download stays pending until a
    // cancel or a settings change ends it.
    std::function<void(bool)> fetchDone;
    std::shared_ptr<TranslationFeature> feature;

    // The settings are stored before make(), and the feature goes in last because it attaches to
    // the finished bridge. By default the target is en and the mode is not overridden.
    void install(std::optional<std::string> mode = std::nullopt, json settings = {{"translateTo", "en"}}) {
        defaults.set("settings", settings);
        make();
        TranslationFeature::Options options;
        options.modeOverride = std::move(mode);
        options.openLanguageSettings = [this] { ++settingsOpened; };
        options.log = [this](std::string_view line) { logged.emplace_back(line); };
        options.services = [this](std::shared_ptr<MainExecutor>) {
            Translator::Services s;
            // Exact codes in one direction: de to en is ready and it to en needs a download.
            // Everything else, en to de included, is unsupported.
            s.query = [](const std::string& source, const std::string& target) {
                if (source == "de" && target == "en") return TranslationPairStatus::installed;
                if (source == "it" && target == "en") return TranslationPairStatus::supported;
                return TranslationPairStatus::unsupported;
            };
            s.supportedCodes = [] { return std::vector<std::string>{"de", "en", "it"}; };
            s.makeSession = [this](const std::string& source, const std::string& target) {
                made.push_back(std::make_shared<FakePairSession>(source, target));
                return made.back();
            };
            s.fetch = [this](const std::string&, const std::string&, std::function<void(bool)> done) {
                fetchDone = std::move(done);
                // Cancelling does nothing and never calls done, so a reply after a cancel has to
                // come from the code under test.
                return std::function<void()>([] {});
            };
            return s;
        };
        feature = TranslationFeature::install(bridge, main, options);
    }
    Answer askJson(const json& message, const murmelo::WebViewPort* from = nullptr) { return ask(message.dump(), from); }
    // What the bridge's settings update hands the chain (the settings command lives elsewhere).
    void changeSettings(const json& changes) {
        // Copied from the bridge once. Later calls build on the same copy, so each change is
        // compared with the state the previous call left.
        if (!current) current = bridge->settings();
        current->apply(changes);
        // A new chain is built on each call and run at once with the complete settings, not just
        // the changes. The wrapped callback only counts.
        feature->chainSettings([this](const Settings&) { ++chained; })(*current);
    }
    std::optional<Settings> current;
    int chained = 0;
};

// The ids run r0, r1 and so on, and the language is de throughout, so with target en each row uses
// the installed pair.
json rows(size_t count, size_t textLength = 2) {
    json out = json::array();
    for (size_t i = 0; i < count; ++i)
        out.push_back({{"id", "r" + std::to_string(i)}, {"text", std::string(textLength, 'x')}, {"lang", "de"}});
    return out;
}

} // namespace

TEST_F(TranslationCommandsTest, WithTheModeOffEveryCommandGetsItsUnavailableReply) {
    install("OFF");
    // Comparing the whole list also shows that nothing else was logged.
    EXPECT_EQ(logged, (std::vector<std::string>{"translate: not in this build (off)"}));
    EXPECT_FALSE(bridge->features().contains(Bridge::Feature::translate));
    EXPECT_EQ(feature->translator(), nullptr);
    EXPECT_EQ(bridge->state()["translation"], false);
    EXPECT_EQ(askJson({{"cmd", "translationLanguages"}, {"args", {{"source", "de"}}}}).value, json::array());
    EXPECT_EQ(askJson({{"cmd", "translationStatus"}, {"args", {{"source", "de"}, {"target", "en"}}}}).value, "unsupported");
    EXPECT_EQ(askJson({{"cmd", "prepareTranslation"}, {"args", {{"source", "de"}, {"target", "en"}}}}).value, (json{{"ok", false}}));
    EXPECT_EQ(askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", rows(1)}}}}).value,
              (json{{"rows", json::array()}}));
    // The settings opener doesn't depend on the mode: even when off it runs the callback once and
    // replies null without an error.
    auto open = askJson({{"cmd", "openTranslationSettings"}});
    EXPECT_EQ(open.value, json(nullptr));
    EXPECT_FALSE(open.error);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(TranslationCommandsTest, CommandsAnswerFromTheMainViewOnly) {
    install();
    EXPECT_EQ(bridge->state()["translation"], true);
    // The captions view gets the same error as for a command that doesn't exist, and the request
    // stops before a session is made.
    auto fromCaptions = askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", rows(1)}}}}, captions.get());
    EXPECT_EQ(fromCaptions.error, "unknown command translateRows");
    EXPECT_TRUE(made.empty());
    // A missing target gives an ordinary "unsupported" and not an error. In the same way,
    // prepareTranslation without a source answers ok false.
    EXPECT_EQ(askJson({{"cmd", "translationStatus"}, {"args", {{"source", "de"}}}}).value, "unsupported");
    EXPECT_EQ(askJson({{"cmd", "translationStatus"}, {"args", {{"source", "de"}, {"target", "en"}}}}).value, "installed");
    EXPECT_EQ(askJson({{"cmd", "translationStatus"}, {"args", {{"source", "it"}, {"target", "en_US"}}}}).value, "unsupported");
    EXPECT_EQ(askJson({{"cmd", "prepareTranslation"}, {"args", {{"target", "en"}}}}).value, (json{{"ok", false}}));
    // The statuses of de and it match their pairs into en, not pairs from the given source: the
    // fake reports de to it as unsupported, yet it is listed as supported.
    EXPECT_EQ(askJson({{"cmd", "translationLanguages"}, {"args", {{"source", "de"}}}}).value,
              json::parse(R"([{"code":"de","status":"installed"},{"code":"en","status":"installed"},{"code":"it","status":"supported"}])"));
}

TEST_F(TranslationCommandsTest, TranslateRowsChecksArgumentsAndAnswersForTheCurrentTarget) {
    install();
    // 65 rows of 2 characters hold only 130 characters, so their number is what gets refused. The
    // next request has 64 rows of 313 characters, 20032 in total, and fails with the same message.
    EXPECT_EQ(askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", rows(65)}}}}).error, "too many rows");
    EXPECT_EQ(askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", rows(64, 313)}}}}).error, "too many rows");
    json longId = rows(1);
    // One overlong id fails the whole request; the row isn't just left out.
    longId[0]["id"] = std::string(129, 'i');
    EXPECT_EQ(askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", longId}}}}).error, "bad rows");

    auto answer = askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", rows(2)}}}});
    EXPECT_EQ(answer.value, json::parse(R"({"rows":[{"id":"r0","text":"en:xx"},{"id":"r1","text":"en:xx"}]})"));

    // Rows that can't be translated don't fail the request. Each comes back with a reason in place
    // of text: it to en still needs its download, and en to en has nothing to translate.
    json mixed = json::array({{{"id", "a"}, {"text", "ciao bella"}, {"lang", "it"}}, {{"id", "b"}, {"text", "hi"}, {"lang", "en"}}});
    EXPECT_EQ(askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", mixed}}}}).value,
              json::parse(R"({"rows":[{"id":"a","reason":"download","from":"it"},{"id":"b","reason":"same"}]})"));

    // Translated, but for another target than the user's: no rows.
    EXPECT_EQ(askJson({{"cmd", "translateRows"}, {"args", {{"target", "fr"}, {"rows", rows(1)}}}}).value,
              (json{{"rows", json::array()}}));
}

TEST_F(TranslationCommandsTest, ATargetChangeStopsEverythingOtherSettingsNothing) {
    install(std::nullopt, {{"translateTo", "de"}});
    // From de to de there is nothing to translate, so no session is made. The one counted below
    // comes from the second request, after the target has become en.
    askJson({{"cmd", "translateRows"}, {"args", {{"target", "de"}, {"rows", rows(1)}}}});
    changeSettings({{"translateTo", "en"}});
    askJson({{"cmd", "translateRows"}, {"args", {{"target", "en"}, {"rows", rows(1)}}}});
    ASSERT_EQ(made.size(), 1u);
    // Neither an unrelated setting nor writing the same target again counts as a change, so the
    // session keeps running.
    changeSettings({{"ticker", true}});
    changeSettings({{"translateTo", "en"}});
    EXPECT_EQ(made[0]->stops, 0);

    // Posted without waiting for an answer: it to en needs a download, so the reply is held back
    // while the card is open.
    auto prepared = post(json({{"cmd", "prepareTranslation"}, {"args", {{"source", "it"}, {"target", "en"}}}}).dump());
    main->drain();
    EXPECT_TRUE(prepared->empty());
    const auto card = mainView->events().back();
    EXPECT_EQ(card["type"], "translationDownload");
    EXPECT_EQ(card["state"], "open");
    EXPECT_NE(card["text"].get<std::string>().find("(about 300 MB)"), std::string::npos);

    changeSettings({{"translateTo", nullptr}}); // clearing counts as a change
    main->drain();
    // The session that was already running is stopped exactly once, although the pending download
    // is for another pair.
    EXPECT_EQ(made[0]->stops, 1);
    // Four calls to changeSettings, of which only de to en and en to null changed the target.
    EXPECT_EQ(chained, 4); // the previous callback first, every time
    // The held request gets a single answer, false, even though the fetch never reported back, and
    // the card closes with it.
    ASSERT_EQ(prepared->size(), 1u);
    EXPECT_EQ(prepared->front().value, (json{{"ok", false}}));
    EXPECT_EQ(mainView->events().back(), (json{{"type", "translationDownload"}, {"state", "closed"}}));
}

// The cancel command itself replies null; the result goes to the prepareTranslation request that
// is still waiting.
TEST_F(TranslationCommandsTest, TheDownloadCardsCancelAnswersFalse) {
    install();
    auto prepared = post(json({{"cmd", "prepareTranslation"}, {"args", {{"source", "it"}, {"target", "en"}}}}).dump());
    EXPECT_EQ(askJson({{"cmd", "cancelTranslationDownload"}}).value, json(nullptr));
    main->drain();
    ASSERT_EQ(prepared->size(), 1u);
    EXPECT_EQ(prepared->front().value, (json{{"ok", false}}));
}

TEST_F(TranslationCommandsTest, RelayGoesToTheCaptionsViewOnlyAndIsKeptForItsRow) {
    install();
    // The row has to pass through the bridge first, because a translation is kept only for a row
    // it knows.
    session->emit({{"type", "row"}, {"row", {{"id", "row-1"}, {"text", "hallo"}, {"final", true}}}});
    main->drain();
    // Counted before the relay, so that an event sent to the main view by mistake would show up as
    // a difference.
    const size_t mainEvents = mainView->events().size();
    EXPECT_EQ(askJson({{"cmd", "relayTranslation"}, {"args", {{"rowId", "row-1"}, {"text", "hello"}, {"lang", "en"}}}}).value,
              json(nullptr));
    EXPECT_EQ(captions->events().back(), (json{{"type", "translation"}, {"rowId", "row-1"}, {"text", "hello"}, {"lang", "en"}}));
    EXPECT_EQ(mainView->events().size(), mainEvents);
    ASSERT_TRUE(bridge->recentTranslations().contains("row-1"));
    // No row-9 was ever emitted, so its translation must not be stored.
    askJson({{"cmd", "relayTranslation"}, {"args", {{"rowId", "row-9"}, {"text", "x"}, {"lang", "en"}}}});
    EXPECT_FALSE(bridge->recentTranslations().contains("row-9"));
    // Empty text is refused even for a known row.
    EXPECT_EQ(askJson({{"cmd", "relayTranslation"}, {"args", {{"rowId", "row-1"}, {"text", ""}, {"lang", "en"}}}}).error,
              "bad translation");
}
