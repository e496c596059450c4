// End to end with the trained test translator: the page asks a bridge to translate English rows
// into Russian; the pair is missing ("download"), the prepare fetches its checkpoint from a hub on
// loopback and converts it, and the same request then comes back in Russian through the runtime,
// for library rows (one without a language, identified) and live rows relayed to the captions view.
#include "Murmelo/Bridge/BridgeFixture.h"
#include "Murmelo/Translation/PairModel.h"
#include "Murmelo/Translation/TranslationFeature.h"
#include "TranslationTestSupport.h"
#include "support/FakeHub.h"
#include "support/ScratchFolder.h"
#include "support/WordErrors.h"

#include <fstream>

using namespace murmelo;
using namespace translationtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The source root comes from the build, so the fixtures are found whatever folder the tests run
// in.
const fs::path kFixtures = fs::path(MURMELO_SOURCE_DIR) / "tests" / "fixtures" / "translation-model";

// Reads up to `count` lines of English, tab, Russian, in file order. A missing or short file gives
// fewer pairs without an error, so it must hold the four lines that the first test indexes.
std::vector<std::pair<std::string, std::string>> heldOut(size_t count) {
    std::ifstream in(kFixtures / "heldout.tsv");
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string line; out.size() < count && std::getline(in, line);) {
        const auto tab = line.find('\t');
        out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return out;
}

// Puts the translation feature on the base fixture's bridge, with its hub and its models folder
// inside one scratch folder. A test posts commands through await(), which pumps the main loop
// until the answer arrives, then looks at the views' events and at the files on disk.
class TranslationEndToEnd : public bridgetest::BridgeTest {
protected:
    testsupport::ScratchFolder scratch;
    std::unique_ptr<testsupport::FakeHub> hub;
    std::shared_ptr<TranslationFeature> feature;
    std::mutex logLock;

    void SetUp() override {
        // The hub serves the fixture's checkpoint as the public pair's repository.
        fs::create_directories(scratch / "hub" / "Helsinki-NLP");
        // fs::copy creates the last folder of the destination but not its parents, hence
        // create_directories before it.
        fs::copy(kFixtures / "en-ru", scratch / "hub" / "Helsinki-NLP" / "opus-mt-en-ru", fs::copy_options::recursive);
        hub = std::make_unique<testsupport::FakeHub>(scratch / "hub");
        defaults.set("settings", {{"translateTo", "ru"}});
        make();
        TranslationFeature::Options options;
        const fs::path models = scratch / "Models";
        const std::string endpoint = hub->endpoint();
        // `models` and `endpoint` are locals of SetUp and are captured by value, so the callback
        // stays valid if it is called after SetUp returns. The log callback holds `this`, which
        // ties the services to the fixture's lifetime.
        options.services = [this, models, endpoint](std::shared_ptr<MainExecutor> main) {
            return TranslationFeature::programServices(main, models, endpoint, [this](std::string_view line) {
                std::lock_guard guard(logLock);
                logged.emplace_back(line);
            });
        };
        feature = TranslationFeature::install(bridge, main, options);
    }
    // logLock is declared after feature and would be destroyed before it, although the log
    // callback locks it. Resetting here drops the fixture's hold on the feature while the mutex,
    // the hub and the bridge still exist.
    void TearDown() override { feature.reset(); }

    // A message without an answer within pumpUntil's 60 s marks the test as failed but does not
    // end it, and gives an empty Answer. Callers that read into the value must therefore ASSERT it
    // first.
    bridgetest::Answer await(const json& message) {
        auto answers = post(message.dump());
        EXPECT_TRUE(pumpUntil(*main, [&] { return !answers->empty(); })) << message.dump().substr(0, 200);
        return answers->empty() ? bridgetest::Answer{} : answers->front();
    }
};

} // namespace

TEST_F(TranslationEndToEnd, AMissingPairIsDownloadedOnceAndThenTranslatesLibraryAndLiveRows) {
    const auto sentences = heldOut(4);
    json rows = json::array();
    for (size_t i = 0; i < 3; ++i) rows.push_back({{"id", "lib-" + std::to_string(i)}, {"text", sentences[i].first}, {"lang", "en"}});
    // A library row stored without a language.
    rows.push_back({{"id", "lib-3"}, {"text", sentences[3].first}});
    const json request = {{"cmd", "translateRows"}, {"args", {{"target", "ru"}, {"rows", rows}}}};

    // Only the three rows with a language are checked at this point; the row to be identified is
    // checked once the pair is installed.
    auto before = await(request);
    ASSERT_TRUE(before.value) << before.error.value_or("");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ((*before.value)["rows"][i], (json{{"id", "lib-" + std::to_string(i)}, {"reason", "download"}, {"from", "en"}}));
    EXPECT_EQ(await({{"cmd", "translationStatus"}, {"args", {{"source", "en"}, {"target", "ru"}}}}).value, "supported");

    auto prepared = await({{"cmd", "prepareTranslation"}, {"args", {{"source", "en"}, {"target", "ru"}}}});
    EXPECT_EQ(prepared.value, (json{{"ok", true}}));
    const auto events = mainView->events();
    // The events are counted from the end, so earlier ones in the view do not matter: the next to
    // last opened the prompt, the last closed it.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["state"], "open");
    EXPECT_EQ(events[events.size() - 2]["text"],
              "Murmelo will download Русский (about 300 MB). The translation then works on this computer without the internet.");
    EXPECT_EQ(events.back(), (json{{"type", "translationDownload"}, {"state", "closed"}}));
    EXPECT_TRUE(PairModel::installed(scratch / "Models" / "translation" / "en-ru"));
    // The fetched weights must be gone once the converted model is in place, so the pair is not
    // stored twice.
    EXPECT_FALSE(fs::exists(scratch / "Models" / "models" / "Helsinki-NLP" / "opus-mt-en-ru" / "model.safetensors"));
    EXPECT_EQ(await({{"cmd", "translationStatus"}, {"args", {{"source", "en"}, {"target", "ru"}}}}).value, "installed");

    auto after = await(request);
    ASSERT_TRUE(after.value) << after.error.value_or("");
    const auto& translated = (*after.value)["rows"];
    ASSERT_EQ(translated.size(), 4u);
    // Word edits and reference words are summed over the four rows before dividing, so a short row
    // weighs no more than its words. With 40 reference words, for example, up to 4 edits pass.
    size_t errors = 0, words = 0;
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(translated[i].contains("text")) << translated[i].dump();
        const auto reference = testsupport::words(sentences[i].second);
        errors += testsupport::editDistance(testsupport::words(translated[i]["text"].get<std::string>()), reference);
        words += reference.size();
    }
    EXPECT_LE(double(errors) / double(words), 0.1) << translated.dump();

    // A live row: the session's row reaches the views; the page translates it and relays the
    // translation to the captions view.
    hub->clearRequests();
    session->emit({{"type", "row"}, {"row", {{"id", "live-1"}, {"source", "mic"}, {"text", sentences[0].first}, {"final", true}, {"lang", "en"}}}});
    // The row has to reach the captions view before its translation is relayed; the order of the
    // two events is checked below.
    main->drain();
    auto live = await({{"cmd", "translateRows"},
                       {"args", {{"target", "ru"}, {"rows", json::array({{{"id", "live-1"}, {"text", sentences[0].first}, {"lang", "en"}}})}}}});
    ASSERT_TRUE(live.value);
    const json row = (*live.value)["rows"][0];
    ASSERT_TRUE(row.contains("text")) << row.dump();
    // Success without a result is a JSON null, which is not the same as an Answer without a value.
    EXPECT_EQ(await({{"cmd", "relayTranslation"}, {"args", {{"rowId", "live-1"}, {"text", row["text"]}, {"lang", "ru"}}}}).value,
              json(nullptr));
    const auto shown = captions->events();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2]["type"], "row");
    EXPECT_EQ(shown.back(), (json{{"type", "translation"}, {"rowId", "live-1"}, {"text", row["text"]}, {"lang", "ru"}}));
    EXPECT_EQ(hub->downloadCount(), 0u); // downloaded once
}

TEST_F(TranslationEndToEnd, AFailedDownloadAnswersFalseAndLeavesNothingBehind) {
    // The catalogue knows English to German; the hub does not hold it.
    auto prepared = await({{"cmd", "prepareTranslation"}, {"args", {{"source", "en"}, {"target", "de"}}}});
    // A failed download is an ordinary answer with `ok` false, not a bridge error.
    EXPECT_EQ(prepared.value, (json{{"ok", false}}));
    EXPECT_EQ(mainView->events().back(), (json{{"type", "translationDownload"}, {"state", "closed"}}));
    EXPECT_FALSE(fs::exists(scratch / "Models" / "translation" / "en-de"));
    EXPECT_FALSE(fs::exists(scratch / "Models" / "translation" / ".en-de.partial"));
    std::lock_guard guard(logLock);
    ASSERT_EQ(logged.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix check and the reason
    // after the colon may vary.
    EXPECT_EQ(logged[0].rfind("translate: the download of Helsinki-NLP/opus-mt-en-de failed: ", 0), 0u) << logged[0];
    // The failure is not held against the pair: it still counts as one that can be downloaded.
    EXPECT_EQ(await({{"cmd", "translationStatus"}, {"args", {{"source", "en"}, {"target", "de"}}}}).value, "supported");
}
