// The translator over fake sessions, a fake machine (which pairs are installed or supported) and a
// fake recognizer: planning into sessions, skip reasons, batching, the pool, stopping mid-request,
// time-outs, the language list and the download prompt.
#include "Murmelo/Translation/Translator.h"
#include "TranslationTestSupport.h"

using namespace murmelo;
using namespace translationtest;
using nlohmann::json;

namespace {

// Builds a Translator whose services all read or write the fixture's members, so a test sets the
// world up in `machine` and `recognized` and reads what happened from `made`, `queries`, `fetches`
// and `logged`. Fake sessions answer inside their own run() unless autoAnswer is switched off; a
// test does that to hold a request between two batches.
class TranslatorTest : public ::testing::Test {
protected:
    std::shared_ptr<testsupport::FakeMainExecutor> main = std::make_shared<testsupport::FakeMainExecutor>();
    // Keys are "source>target". A pair that is not listed counts as unsupported.
    std::map<std::string, TranslationPairStatus> machine = {{"de>en", TranslationPairStatus::installed},
                                                            {"ru>en", TranslationPairStatus::installed},
                                                            {"fr>en", TranslationPairStatus::installed},
                                                            {"es>en", TranslationPairStatus::installed},
                                                            {"it>en", TranslationPairStatus::supported}};
    std::map<std::string, std::pair<std::string, double>> recognized; // text -> language, probability
    // In order of creation, so an index names a session. The entries stay after the translator has
    // let a session go, which lets a test still read its `stops`.
    std::vector<std::shared_ptr<FakePairSession>> made;
    std::vector<std::string> logged;
    std::vector<std::string> queries;
    std::shared_ptr<RecordingPrompt> prompt = std::make_shared<RecordingPrompt>();
    std::vector<std::pair<std::string, std::string>> fetches;
    // The completion of the latest fetch. A download stays open until the test calls this, cancels
    // the prompt or stops the translator.
    std::function<void(bool)> fetchDone;
    int settingsOpened = 0;
    // Copied into the services by make(), so a change takes effect only after another make().
    TranslationDownload downloadMode = TranslationDownload::sheet;
    std::shared_ptr<Translator> translator;

    void SetUp() override { make(); }
    // Replaces the translator, and with it the pool and the remembered pairs, but keeps the
    // recordings. The callbacks read the maps through `this`, so later changes to `machine` or
    // `recognized` need no rebuild.
    void make() {
        Translator::Services s;
        s.main = main;
        s.query = [this](const std::string& source, const std::string& target) {
            queries.push_back(source + ">" + target);
            auto found = machine.find(source + ">" + target);
            return found == machine.end() ? TranslationPairStatus::unsupported : found->second;
        };
        // Deliberately in neither alphabetical nor display order, so the language list test can
        // see the sorting.
        s.supportedCodes = [] { return std::vector<std::string>{"ru", "en", "de", "fr", "es", "it"}; };
        s.preferredLanguage = [] { return std::optional<std::string>("ru"); };
        s.recognize = [this](const std::string& text) -> std::pair<std::optional<std::string>, std::optional<double>> {
            auto found = recognized.find(text);
            // An unknown text gives neither a language nor a probability, as when nothing was
            // recognized.
            if (found == recognized.end()) return {};
            return {found->second.first, found->second.second};
        };
        s.makeSession = [this](const std::string& source, const std::string& target) {
            made.push_back(std::make_shared<FakePairSession>(source, target));
            return made.back();
        };
        s.download = downloadMode;
        s.openLanguageSettings = [this] { ++settingsOpened; };
        s.prompt = prompt;
        s.fetch = [this](const std::string& source, const std::string& target, std::function<void(bool)> done) {
            fetches.emplace_back(source, target);
            fetchDone = std::move(done);
            // Cancelling does nothing here, so fetchDone stays callable and a test can deliver an
            // outcome after the cancel.
            return std::function<void()>([] {});
        };
        s.log = [this](std::string_view line) { logged.emplace_back(line); };
        translator = Translator::make(std::move(s));
    }

    // Runs one request to its end and returns nothing if no results came by the end of the drain.
    // The callback writes to a local variable, so use this only while the sessions answer by
    // themselves; held requests call translator->run directly.
    std::optional<Translator::Results> run(const std::vector<TranslationRow>& rows, const std::string& target = "en") {
        std::optional<Translator::Results> out;
        translator->run({target, rows}, [&](Translator::Results results) { out = std::move(results); });
        main->drain();
        return out;
    }
    // Rows with ids such as r0, r1 and texts such as "text 0". A second prefix keeps the rows of
    // two requests apart.
    static std::vector<TranslationRow> many(size_t count, const std::string& lang, const std::string& prefix = "r") {
        std::vector<TranslationRow> rows;
        for (size_t i = 0; i < count; ++i) rows.push_back({prefix + std::to_string(i), "text " + std::to_string(i), lang});
        return rows;
    }
};

std::vector<size_t> sizes(const FakePairSession& session) {
    std::vector<size_t> out;
    for (const auto& batch : session.batches) out.push_back(batch.size());
    return out;
}

} // namespace

TEST_F(TranslatorTest, RowsAlreadyInTheTargetMakeNoSession) {
    // Three ways to need no translation: the target itself, a regional form of it, and a text of
    // blanks in another language.
    auto results = run({{"a", "hello", "en"}, {"b", "hi there", "en-GB"}, {"c", "  ", "de"}});
    ASSERT_TRUE(results);
    EXPECT_TRUE(made.empty());
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(results->at(id), TranslatedRow::skipped(id, TranslationSkip::same));
}

TEST_F(TranslatorTest, RowsWithoutLanguageAreIdentifiedOrLeftAsSame) {
    recognized = {{"hallo", {"de", 0.99}},          // one short word: not trusted
                  {"guten Morgen", {"de", 0.95}},   // joins the de group of the request
                  {"bonjour mes amis", {"fr", 0.5}}, // too unsure
                  {"good morning all", {"en", 0.99}}};
    auto results = run({{"a", "Welt", "de"}, {"b", "hallo", {}}, {"c", "guten Morgen", {}},
                        {"d", "bonjour mes amis", {}}, {"e", "good morning all", {}}, {"f", "???", {}}});
    ASSERT_TRUE(results);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->source, "de");
    ASSERT_EQ(made[0]->batches.size(), 1u);
    // The identified row shares a batch with the tagged one, in request order, and carries the
    // language that was found for it.
    EXPECT_EQ(made[0]->batches[0], (std::vector<TranslationRow>{{"a", "Welt", "de"}, {"c", "guten Morgen", "de"}}));
    EXPECT_EQ(results->at("a"), TranslatedRow::translated("a", "en:Welt"));
    EXPECT_EQ(results->at("c"), TranslatedRow::translated("c", "en:guten Morgen"));
    for (const char* id : {"b", "d", "e", "f"}) EXPECT_EQ(results->at(id), TranslatedRow::skipped(id, TranslationSkip::same)) << id;
}

TEST_F(TranslatorTest, PairsNotInstalledAreToldWhyWithTheirSource) {
    auto results = run({{"a", "ciao a tutti", "it"}, {"b", "hola amigos", "pt"}});
    ASSERT_TRUE(results);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(results->at("a"), TranslatedRow::skipped("a", TranslationSkip::download, "it"));
    // The source is reported in its normalized form: the row says "pt", the answer "pt-BR".
    EXPECT_EQ(results->at("b"), TranslatedRow::skipped("b", TranslationSkip::unsupported, "pt-BR"));
    EXPECT_EQ(results->at("a").json(), (json{{"id", "a"}, {"reason", "download"}, {"from", "it"}}));
}

TEST_F(TranslatorTest, FortyShortRowsRunAsThreeBatchesAndInstalledPairsAreRemembered) {
    auto results = run(many(40, "de"));
    ASSERT_TRUE(results);
    ASSERT_EQ(made.size(), 1u);
    // A batch takes at most 16 of these short rows: 40 = 16 + 16 + 8.
    EXPECT_EQ(sizes(*made[0]), (std::vector<size_t>{16, 16, 8}));
    EXPECT_EQ(results->size(), 40u);
    EXPECT_EQ(results->at("r39"), TranslatedRow::translated("r39", "en:text 39"));
    queries.clear();
    run(many(2, "de"));
    EXPECT_TRUE(queries.empty()); // known installed: the machine is not asked again
    EXPECT_EQ(made.size(), 1u);   // and the session is kept
}

TEST_F(TranslatorTest, AFourthPairStopsTheLeastRecentlyUsedSession) {
    run(many(1, "de"));
    run(many(1, "ru"));
    run(many(1, "fr"));
    run(many(1, "de")); // de is the most recent now; ru the least
    run(many(1, "es"));
    // made holds de, ru, fr, es: the second de request reused its session and only moved it to the
    // front. The pool keeps three, so es pushed out ru, at index 1.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0]->stops, 0);
    EXPECT_EQ(made[1]->stops, 1);
    EXPECT_EQ(made[2]->stops, 0);
    EXPECT_EQ(translator->sessions().size(), 3u);
    EXPECT_FALSE(translator->sessions().contains("ru>en"));
    // Before this run the order from oldest to newest is fr, de, es, so the fifth session costs fr
    // its place.
    run(many(1, "ru")); // a new session for ru; fr goes
    EXPECT_EQ(made.size(), 5u);
    EXPECT_EQ(made[2]->stops, 1);
}

TEST_F(TranslatorTest, StopAllMidRequestReturnsBeforeTheNextBatch) {
    // This first request is there only to create the session, which the test needs in hand before
    // it can switch off its automatic answers.
    translator->run({"en", many(40, "de")}, [&](Translator::Results) {});
    ASSERT_EQ(made.size(), 1u);
    made[0]->autoAnswer = false;
    std::optional<Translator::Results> results;
    translator->run({"en", many(40, "de", "q")}, [&](Translator::Results r) { results = std::move(r); });
    ASSERT_FALSE(results);
    made[0]->answer();        // batch 1 of the second request
    ASSERT_FALSE(results);    // batch 2 is running
    translator->stopAll();    // stops the session: batch 2 ends "stopped" and no batch 3 runs
    ASSERT_TRUE(results);
    // Each batch leaves its own trace: q0 to q15 were answered and keep their text, q16 to q31
    // were stopped while running and are marked failed, q32 to q39 were never sent and are absent
    // from the results.
    EXPECT_EQ(results->at("q0"), TranslatedRow::translated("q0", "en:text 0"));
    EXPECT_EQ(results->at("q16"), TranslatedRow::skipped("q16", TranslationSkip::failed, "de"));
    EXPECT_FALSE(results->contains("q32"));
    // The first three sizes belong to the first request, the last two to the stopped one.
    EXPECT_EQ(sizes(*made[0]), (std::vector<size_t>{16, 16, 8, 16, 16}));
    EXPECT_TRUE(translator->sessions().empty());
}

TEST_F(TranslatorTest, ATimedOutBatchIsLoggedFailsItsRowsAndStopsTheSession) {
    translator->run({"en", many(20, "de")}, [&](Translator::Results) {});
    ASSERT_EQ(made.size(), 1u);
    auto session = made[0];
    session->autoAnswer = false;
    std::optional<Translator::Results> results;
    translator->run({"en", many(20, "de", "q")}, [&](Translator::Results r) { results = std::move(r); });
    // Of the batches of 16 and 4 rows only the first has been handed over; the next one follows
    // when it has ended.
    ASSERT_EQ(session->waiting.size(), 1u);
    session->failWith = TranslationError{TranslationError::Kind::timeout, ""};
    queries.clear();
    session->answer(); // the second request's first batch (16 rows) times out
    EXPECT_EQ(logged, (std::vector<std::string>{"translate: a job of 16 rows got no answer in 30 s, its session stopped"}));
    EXPECT_EQ(session->stops, 1);
    // The next batch of the same request gets a new session; the next request asks the machine again.
    EXPECT_EQ(queries, std::vector<std::string>{});
    // The pair was settled when the request was planned, so q16 to q19 go to a fresh session
    // without another query. failWith was set on the old session only, so they succeed.
    ASSERT_EQ(made.size(), 2u);
    made[1]->answerAll();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->at("q0"), TranslatedRow::skipped("q0", TranslationSkip::failed, "de"));
    EXPECT_EQ(results->at("q19"), TranslatedRow::translated("q19", "en:text 19"));
    queries.clear();
    run(many(1, "de"));
    // The time-out also made the translator forget that de>en is installed; otherwise this request
    // would have asked nothing.
    EXPECT_EQ(queries, std::vector<std::string>{"de>en"});
}

TEST_F(TranslatorTest, BatchFailuresBecomeReasons) {
    // Pairs each error kind with the reason its rows get. `timeout` is not in the table because it
    // also logs and stops the session, which the test above covers.
    const struct {
        TranslationError::Kind kind;
        TranslationSkip reason;
    } cases[] = {{TranslationError::Kind::unableToIdentify, TranslationSkip::same},
                 {TranslationError::Kind::nothingToTranslate, TranslationSkip::same},
                 {TranslationError::Kind::unsupportedPairing, TranslationSkip::unsupported},
                 {TranslationError::Kind::unsupportedSource, TranslationSkip::unsupported},
                 {TranslationError::Kind::stopped, TranslationSkip::failed},
                 {TranslationError::Kind::other, TranslationSkip::failed}};
    for (const auto& c : cases) {
        made.clear();
        // A fresh translator for each case, so that no session or remembered pair is left from the
        // case before and made[0] is the session under test.
        make();
        translator->run({"en", many(1, "de")}, [](Translator::Results) {});
        made[0]->autoAnswer = false;
        made[0]->failWith = TranslationError{c.kind, ""};
        std::optional<Translator::Results> results;
        translator->run({"en", many(1, "de")}, [&](Translator::Results r) { results = std::move(r); });
        made[0]->answer();
        ASSERT_TRUE(results);
        EXPECT_EQ(results->at("r0").reason, c.reason);
    }
}

TEST_F(TranslatorTest, AnswersAreCleanedAndAnswersWithoutIdsDropped) {
    translator->run({"en", many(1, "de")}, [](Translator::Results) {});
    made[0]->autoAnswer = false;
    std::optional<Translator::Results> results;
    translator->run({"en", many(3, "de")}, [&](Translator::Results r) { results = std::move(r); });
    // Taken out and answered by hand, because answer() would give every row a proper id and text.
    auto job = std::move(made[0]->waiting.front());
    job.done(std::vector<TranslationAnswer>{{"r0", "  a \xE2\x80\x94 b  "}, {std::nullopt, "lost"}, {"r2", "   "}});
    ASSERT_TRUE(results);
    // Outer blanks are trimmed and the em dash becomes an en dash.
    EXPECT_EQ(results->at("r0"), TranslatedRow::translated("r0", "a \xE2\x80\x93 b"));
    // An answer without an id cannot be matched to a row, and r2 is blank once trimmed. Both rows
    // are left out of the results rather than marked as skipped.
    EXPECT_FALSE(results->contains("r1"));
    EXPECT_FALSE(results->contains("r2"));
}

TEST_F(TranslatorTest, LanguageListAndStatus) {
    // The preferred language comes first and the rest follow by code. Without a source there is no
    // pair to look up, so even targets with installed pairs read "supported".
    EXPECT_EQ(translator->languages(std::nullopt),
              json::parse(R"([{"code":"ru","status":"supported"},{"code":"de","status":"supported"},
                              {"code":"en","status":"supported"},{"code":"es","status":"supported"},
                              {"code":"fr","status":"supported"},{"code":"it","status":"supported"}])"));
    const auto fromGerman = translator->languages("de");
    // The source itself counts as installed, and en does because the machine has de>en. ru is
    // still listed as "supported" although the machine has no de>ru: the list does not pass on
    // "unsupported" as status() does.
    EXPECT_EQ(fromGerman[1], (json{{"code", "de"}, {"status", "installed"}}));
    EXPECT_EQ(fromGerman[2], (json{{"code", "en"}, {"status", "installed"}}));
    EXPECT_EQ(fromGerman[0], (json{{"code", "ru"}, {"status", "supported"}}));
    EXPECT_EQ(translator->status("de", "en"), "installed");
    EXPECT_EQ(translator->status("it", "en"), "supported");
    EXPECT_EQ(translator->status("pt", "en"), "unsupported");
    // Both codes are the same language, so nothing has to be installed, and the machine has no
    // such pair.
    EXPECT_EQ(translator->status("en", "en-US"), "installed");
}

TEST_F(TranslatorTest, PrepareShowsThePromptAndAnswersEveryRequestWithItsOwnPair) {
    std::vector<std::pair<std::string, bool>> answers;
    // Tags each callback with its request, so the order of the answers can be checked as well as
    // their values.
    auto answer = [&](std::string who) { return [&answers, who](bool ok) { answers.emplace_back(who, ok); }; };
    translator->prepare("it", "en", answer("it>en"));
    ASSERT_EQ(prompt->shown.size(), 1u);
    EXPECT_EQ(prompt->shown[0].title, "Translation language");
    // Other sources are installed for English: the prompt names the source, in its own language.
    EXPECT_EQ(prompt->shown[0].text,
              "Murmelo will download Italiano (about 300 MB). The translation then works on this computer without the internet.");
    // The download starts together with the prompt; nobody has to confirm it first.
    EXPECT_EQ(fetches, (std::vector<std::pair<std::string, std::string>>{{"it", "en"}}));
    // Joined while open: another pair that was never prepared, and the same pair.
    translator->prepare("pt", "en", answer("pt>en"));
    // While a download is open, further requests only raise the prompt and wait for its end,
    // whatever their pair: two raises, still one fetch.
    translator->prepare("it", "en", answer("it>en again"));
    EXPECT_EQ(prompt->raises, 2);
    EXPECT_EQ(fetches.size(), 1u);
    // Set before the fetch reports success, as a finished download would leave the machine, so
    // that it>en is found installed when the requests are answered.
    machine["it>en"] = TranslationPairStatus::installed;
    fetchDone(true);
    main->drain();
    EXPECT_FALSE(prompt->open);
    // Answered in the order of asking. pt>en gets false although the download succeeded, because
    // that pair is still not installed.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"it>en", true}, {"pt>en", false}, {"it>en again", true}}));
    EXPECT_EQ(translator->status("it", "en"), "installed");
}

TEST_F(TranslatorTest, CancelStopAllAndTheSettingsMode) {
    std::vector<bool> answers;
    translator->prepare("it", "en", [&](bool ok) { answers.push_back(ok); });
    translator->prepare("it", "en", [&](bool ok) { answers.push_back(ok); });
    // The cancel answers both waiting requests within the call, without a turn of the main loop.
    prompt->cancel();
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_FALSE(prompt->open);
    fetchDone(true); // a late outcome of the cancelled download changes nothing
    main->drain();
    EXPECT_EQ(answers.size(), 2u);

    // After a cancel the same pair can be prepared again and opens a new download.
    translator->prepare("it", "en", [&](bool ok) { answers.push_back(ok); });
    EXPECT_TRUE(translator->downloadOpen());
    translator->stopAll();
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(prompt->open);

    // Names the target when no other source is installed for it.
    translator->prepare("en", "ru", [&](bool ok) { answers.push_back(ok); });
    // Only the name is looked for, since the full wording is checked in the test above.
    EXPECT_NE(prompt->shown.back().text.find("Русский"), std::string::npos) << prompt->shown.back().text;
    translator->stopAll();

    downloadMode = TranslationDownload::settings;
    // The mode was copied when the translator was built, so it takes a new one to use the settings
    // mode.
    make();
    const size_t shown = prompt->shown.size();
    translator->prepare("it", "en", [&](bool ok) { answers.push_back(ok); });
    // In this mode the request is answered false at once and the language settings open instead of
    // the prompt. The count of shown prompts is compared with the one taken before, as `prompt` is
    // shared by both translators.
    EXPECT_EQ(answers.back(), false);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(prompt->shown.size(), shown);
}
