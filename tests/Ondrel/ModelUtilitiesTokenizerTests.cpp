/*
 * Checks how a model's dimensions lead to a variant, how a variant leads to a tokenizer
 * repository, and how that tokenizer is then found on disk or downloaded. The first three tests
 * are plain tables of inputs and results. The loading tests share a fixture that starts a fake hub
 * in a scratch folder and points the hub endpoint variable at it, so the loader's own search and
 * download code runs against local files. They judge the path taken by three traces: the folder
 * the tokenizer reports, the captured log lines, and the requests the hub received.
 */
#include "Ondrel/Models/ModelUtilities+Tokenizer.h"

#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Hub/HubClient.h"
#include "Platform/Tokenizers/Tokenizer.h"
#include "support/EngineLogCapture.h"
#include "support/FakeHub.h"
#include "support/ScratchFolder.h"
#include "support/WhisperTokenizerFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using ondrel::ModelVariant;
using ondrel::WhisperTokenizerWrapper;
using testsupport::WhisperTokenizerFixture;
namespace ModelUtilities = ondrel::ModelUtilities;

namespace {

// Sets an environment variable for the scope's lifetime.
class ScopedEnvironment {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable changes. The name is kept as a bare pointer, so it
    // must outlive the scope; string literals do.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // A variable that was absent before is removed again instead of being left empty, since
        // code that reads it can tell the two apart.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

// The encoder width matters for vocabularies 51864 (English only) and 51865 (multilingual). With
// 51866 the answer is largev3 whatever the width, so 384 gives largev3 and not tiny. A width that
// is not in the table falls back to the base model of the same language group: 51864 x 1280 gives
// baseEn, as 1280 names a large model only under 51865.
TEST(ModelUtilitiesTokenizer, DetectsTheVariantFromDimensions) {
    struct Case {
        int64_t logits, encoder;
        ModelVariant variant;
    };
    const std::vector<Case> cases = {
        {51864, 384, ModelVariant::tinyEn},   {51864, 512, ModelVariant::baseEn},  {51864, 768, ModelVariant::smallEn},
        {51864, 1024, ModelVariant::mediumEn}, {51864, 1280, ModelVariant::baseEn}, {51864, 100, ModelVariant::baseEn},
        {51865, 384, ModelVariant::tiny},     {51865, 512, ModelVariant::base},    {51865, 768, ModelVariant::small},
        {51865, 1024, ModelVariant::medium},  {51865, 1280, ModelVariant::largev2}, {51865, 1100, ModelVariant::base},
        {51865, 1536, ModelVariant::base},    {51866, 384, ModelVariant::largev3}, {51866, 1280, ModelVariant::largev3},
        {50000, 512, ModelVariant::base},     {0, 0, ModelVariant::base},
    };
    testsupport::EngineLogCapture log;
    for (const Case& c : cases) {
        EXPECT_EQ(ModelUtilities::detectVariant(c.logits, c.encoder), c.variant) << c.logits << " x " << c.encoder;
    }
    // The whole log is compared, so this also proves that an unknown width, such as 51865 x 1100,
    // falls back to base without a message. Only an unknown vocabulary size is reported.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Unrecognized vocabulary size: 50000, defaulting to base variant",
                                                     "Unrecognized vocabulary size: 0, defaulting to base variant"}));
}

TEST(ModelUtilitiesTokenizer, NamesTheTokenizerRepository) {
    const std::vector<std::pair<ModelVariant, std::string>> cases = {
        {ModelVariant::tiny, "openai/whisper-tiny"},         {ModelVariant::tinyEn, "openai/whisper-tiny.en"},
        {ModelVariant::base, "openai/whisper-base"},         {ModelVariant::baseEn, "openai/whisper-base.en"},
        {ModelVariant::small, "openai/whisper-small"},       {ModelVariant::smallEn, "openai/whisper-small.en"},
        {ModelVariant::medium, "openai/whisper-medium"},     {ModelVariant::mediumEn, "openai/whisper-medium.en"},
        {ModelVariant::large, "openai/whisper-large"},       {ModelVariant::largev2, "openai/whisper-large-v2"},
        {ModelVariant::largev3, "openai/whisper-large-v3"},
    };
    for (const auto& [variant, name] : cases) EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(variant), name);
}

// Paths are reduced to their first component, duplicates are merged and the result is sorted by
// model size, not by name or input order. Here openai_whisper-tiny comes in twice and goes out
// once, at the front, while the large-v3 folder listed first ends up last. A file at the top
// level, such as config.json, belongs to no model folder and adds nothing.
TEST(ModelUtilitiesTokenizer, FormatsModelFolderNames) {
    EXPECT_EQ(ModelUtilities::formatModelFiles({
                  "openai_whisper-large-v3/AudioEncoder.mlmodelc/weights/weight.bin",
                  "openai_whisper-tiny/config.json",
                  "openai_whisper-base.en/config.json",
                  "openai_whisper-base/TextDecoder.mlmodelc/model.mil",
                  "distil-whisper_distil-large-v3_594MB/config.json",
                  "openai_whisper-tiny/generation_config.json",
                  "config.json",
              }),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-base", "openai_whisper-base.en",
                                        "distil-whisper_distil-large-v3_594MB", "openai_whisper-large-v3"}));
    // A suffix after a non-large description drops the folder; after "large-v3" it stays.
    EXPECT_EQ(ModelUtilities::formatModelFiles({"openai_whisper-small_216MB/a", "openai_whisper-large-v3_947MB/a",
                                                "openai_whisper-small.en/a", "openai_whisper-small/a"}),
              (std::vector<std::string>{"openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v3_947MB"}));
    EXPECT_TRUE(ModelUtilities::formatModelFiles({}).empty());
}

// Gives each test its own scratch tree, hub and endpoint setting. The member order matters:
// members are destroyed in reverse, so the environment is restored first, then the hub goes away,
// and the scratch folder that holds its files goes last.
class TokenizerLoading : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = scratchFolder.path();
        hub = std::make_unique<testsupport::FakeHub>(scratch / "served");
        // Needs the hub to exist already, because the endpoint comes from it.
        endpoint = std::make_unique<ScopedEnvironment>("MURMELO_HUB_ENDPOINT", hub->endpoint());
        base = scratch / "base";
        // The place where a download for the tiny variant lands below the base folder, and also
        // the first place searched for a local copy.
        repoFolder = base / "models" / "openai" / "whisper-tiny";
    }

    // Serves the fixture tokenizer as the repository "openai/whisper-tiny".
    void serveTokenizer() {
        // The fixture is written outside the base folder, so a local search cannot come across it
        // and skip the download under test.
        fs::path folder = WhisperTokenizerFixture::write(scratch / "published");
        hub->addFile("openai/whisper-tiny", "tokenizer.json", testsupport::ScratchFolder::read(folder / "tokenizer.json"));
        hub->addFile("openai/whisper-tiny", "tokenizer_config.json", testsupport::ScratchFolder::read(folder / "tokenizer_config.json"));
        // An extra file that the loader has no use for; the download count of two later shows that
        // it was left on the hub.
        hub->addFile("openai/whisper-tiny", "vocab.json", "{}");
    }

    // Reaches the concrete type, which knows the folder it was loaded from. It throws because the
    // fatal gtest assertions need a function returning void. The reference is valid only as long
    // as the caller keeps the tokenizer.
    static const WhisperTokenizerWrapper& wrapper(const std::shared_ptr<ondrel::WhisperTokenizer>& tokenizer) {
        auto* w = dynamic_cast<const WhisperTokenizerWrapper*>(tokenizer.get());
        if (!w) throw std::logic_error("not a wrapper");
        return *w;
    }

    testsupport::ScratchFolder scratchFolder;
    fs::path scratch, base, repoFolder;
    std::unique_ptr<testsupport::FakeHub> hub;
    std::unique_ptr<ScopedEnvironment> endpoint;
};

// The search order is the repository folder, the base folder, then the extra folders as given. The
// search stops at the first hit: extra3 holds a good tokenizer too, yet the log has no line for
// it.
TEST_F(TokenizerLoading, TakesTheFirstLocalFolderThatHasATokenizer) {
    fs::path extra1 = scratch / "extra1", extra2 = WhisperTokenizerFixture::write(scratch / "extra2");
    WhisperTokenizerFixture::write(scratch / "extra3");
    // Exists but stays empty, so it is the missing tokenizer.json that rules this folder out, not
    // a missing directory.
    fs::create_directories(extra1);
    testsupport::EngineLogCapture log;
    auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, base, {extra1, extra2, scratch / "extra3"}, false);
    EXPECT_EQ(wrapper(tokenizer).tokenizerFolder(), extra2);
    EXPECT_EQ(tokenizer->decode(tokenizer->encode(" hello")), " hello");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Checking for local tokenizer at " + (repoFolder / "tokenizer.json").string() + " - not found",
                               "Checking for local tokenizer at " + (base / "tokenizer.json").string() + " - not found",
                               "Checking for local tokenizer at " + (extra1 / "tokenizer.json").string() + " - not found",
                               "Checking for local tokenizer at " + (extra2 / "tokenizer.json").string() + " - found",
                               "Found local tokenizer at " + extra2.string(),
                               "Loading tokenizer from " + extra2.string(),
                           }));
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(TokenizerLoading, DownloadsOnceAndThenFindsTheRepositoryFolder) {
    serveTokenizer();
    // The download base holds a tokenizer without its configuration: not usable, so it downloads.
    WhisperTokenizerFixture::Options noConfig;
    noConfig.writeConfig = false;
    WhisperTokenizerFixture::write(base, noConfig);
    {
        testsupport::EngineLogCapture log;
        // The repository folder is probed and missed, then the base folder is a hit, which makes
        // two probe lines. The next three report the hit, its missing configuration and the
        // download, five in all.
        auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, base, {}, true);
        EXPECT_EQ(wrapper(tokenizer).tokenizerFolder(), repoFolder);
        EXPECT_EQ(tokenizer->specialTokens().transcribeToken, *tokenizer->convertTokenToId("<|transcribe|>"));
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[2], "Found local tokenizer at " + base.string());
        EXPECT_EQ(lines[3], "Tokenizer configuration not found in local config");
        EXPECT_EQ(lines[4], "Downloading tokenizer from Hub at file://" + repoFolder.string());
    }
    EXPECT_EQ(hub->downloadCount(), 2u); // tokenizer.json and tokenizer_config.json only
    EXPECT_TRUE(fs::exists(repoFolder / "tokenizer.json"));

    hub->clearRequests();
    // The incomplete tokenizer is still in the base folder, but the repository folder is searched
    // first and is now complete, so this call needs no hub.
    auto again = ondrel::loadTokenizer(ModelVariant::tiny, base, false);
    EXPECT_EQ(wrapper(again).tokenizerFolder(), repoFolder);
    EXPECT_TRUE(hub->requests().empty());
}

// A local tokenizer that exists but fails to load is the answer: its error, naming the file, and
// no request to the hub (which would answer with a tokenizer or a misleading 404).
TEST_F(TokenizerLoading, ABrokenLocalTokenizerIsTheErrorWithoutADownload) {
    serveTokenizer();
    // The file field names the file the error must blame, and expected is a part of the reason it
    // must give.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage; // on a folder holding a good tokenizer
        std::string file, expected;
    };
    auto replace = [](const char* name, std::string text) {
        // Captures by value, since the returned function runs after replace has ended. The name is
        // copied as a pointer only, which is fine for the literals passed below.
        return [=](const fs::path& folder) { std::ofstream(folder / name, std::ios::trunc) << text; };
    };
    const std::vector<Case> cases{
        {"truncated", replace("tokenizer.json", "{\"model\": {\"type\": \"Unigram\""), "tokenizer.json", "not valid JSON"},
        {"unsupported", replace("tokenizer.json", "{\"model\": {\"type\": \"WordPiece\"}, \"added_tokens\": []}"), "tokenizer.json",
         "\"WordPiece\" is not supported"},
        {"huge id",
         [](const fs::path& folder) {
             auto document = WhisperTokenizerFixture::document();
             // The JSON stays well formed and only one id is changed, so the error has to come
             // from the check of the vocabulary and not from the parser.
             document["added_tokens"][1]["id"] = 100000000;
             std::ofstream(folder / "tokenizer.json", std::ios::trunc) << document.dump();
         },
         "tokenizer.json", "inconsistent vocabulary: id 100000000"},
        {"broken config", replace("tokenizer_config.json", "{\"tokenizer_class\": "), "tokenizer_config.json", "not valid JSON"},
        {"FIFO",
         [](const fs::path& folder) {
             fs::remove(folder / "tokenizer.json");
             // Opening a FIFO for reading blocks until a writer appears, so the file type has to
             // be checked before the file is opened, or this case would hang. A failed assertion
             // here leaves only the lambda, not the test.
             ASSERT_EQ(::mkfifo((folder / "tokenizer.json").c_str(), 0600), 0);
         },
         "tokenizer.json", "not a regular file"},
        {"folder",
         [](const fs::path& folder) {
             fs::remove(folder / "tokenizer.json");
             fs::create_directory(folder / "tokenizer.json");
         },
         "tokenizer.json", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy in a folder of its own, so the damage of one cannot reach
        // the next.
        const fs::path local = WhisperTokenizerFixture::write(scratch / "local" / c.name);
        c.damage(local);
        hub->clearRequests();
        testsupport::EngineLogCapture log;
        try {
            ModelUtilities::loadTokenizer(ModelVariant::tiny, base, {local}, false);
            ADD_FAILURE() << "no error";
        } catch (const platform::tokenizers::TokenizerError& e) {
            const std::string message = e.what();
            // The full path followed by a colon must be in the message, so that a user with
            // several search folders can tell which file is broken.
            EXPECT_NE(message.find((local / c.file).string() + ": "), std::string::npos) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            // Guards the call to back() below, which is undefined on an empty list.
            ASSERT_FALSE(log.lines().empty());
            EXPECT_EQ(log.lines().back(), "Error loading local tokenizer: " + message);
        }
        // The hub could have answered, as the same repository is served, so an empty list shows
        // that no fallback was tried.
        EXPECT_TRUE(hub->requests().empty());
    }
}

TEST_F(TokenizerLoading, AFailedDownloadIsTheCallersError) {
    // Nothing is served: the hub answers 404.
    EXPECT_THROW(ModelUtilities::loadTokenizer(ModelVariant::base, base, {}, false), platform::hub::HubError);
    // A served tokenizer that cannot be built is an error too.
    hub->addFile("openai/whisper-base", "tokenizer.json", "{\"model\": {\"type\": \"WordPiece\"}}");
    try {
        ModelUtilities::loadTokenizer(ModelVariant::base, base, {}, false);
        ADD_FAILURE() << "no error";
    } catch (const platform::tokenizers::TokenizerError& e) {
        // The message must name the model type from the served file, which tells this failure
        // apart from one caused by the configuration that the hub does not hold.
        EXPECT_NE(std::string(e.what()).find("\"WordPiece\""), std::string::npos) << e.what();
    }
}

TEST_F(TokenizerLoading, WithoutAFolderOnlyTheClientsRepositoryFolderIsSearched) {
    // Gives the test a cache root of its own. A tokenizer left in the default folder by an earlier
    // run would turn the expected "not found" into a hit.
    ScopedEnvironment cache("XDG_CACHE_HOME", (scratch / "cache").string());
    serveTokenizer();
    testsupport::EngineLogCapture log;
    auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, std::nullopt, {}, false);
    // Worked out while the cache setting above is still in force, so that it is the same base the
    // loader saw.
    fs::path defaultFolder = platform::hub::HubClient::defaultDownloadBase() / "models" / "openai" / "whisper-tiny";
    EXPECT_EQ(wrapper(tokenizer).tokenizerFolder(), defaultFolder);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Checking for local tokenizer at " + (defaultFolder / "tokenizer.json").string() + " - not found");
    // Coming straight after the first probe, this line proves that one folder was searched and no
    // other.
    EXPECT_EQ(lines[1], "No tokenizer found in any local search paths");
}
