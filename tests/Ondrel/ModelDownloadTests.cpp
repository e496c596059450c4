/*
 * Runs the model download and catalogue code against a fake hub that serves a seeded repository,
 * so that folder choice, request counts, log lines and the resulting local files can be checked
 * exactly. A test usually goes through the fixture's download or fetchConfig helper, which point
 * the code at the fake endpoint and at a scratch Models folder. Tests add files or failures to the
 * hub before they call a helper, because the hub's state at that moment decides the outcome. The
 * catalogue tests lean on the built-in support table as the expected result when the repository
 * offers no usable file.
 */
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Models/ModelDownload.h"
#include "Ondrel/Models/ModelUtilities+Tokenizer.h"
#include "Ondrel/Core/WhisperError.h"
#include "QuarnelCore/SystemInfo.h"
#include "support/EngineLogCapture.h"
#include "support/FakeHub.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
using ondrel::Constants;
using ondrel::ModelDownload;
using ondrel::WhisperError;
using testsupport::filesUnder;

namespace {

const std::string kRepo = "quarnelinc/ondrel-coreml";

class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep concurrent runs and neighbouring tests out of
        // each other's folders. The folder is also cleared first, since a run that died before
        // TearDown could have left files that filesUnder would then report.
        scratch = fs::path(::testing::TempDir()) / ("model-download-" + std::to_string(::getpid())) / info->name();
        fs::remove_all(scratch);
        hub = std::make_unique<testsupport::FakeHub>(scratch / "served");
        // The names overlap on purpose for suffix matching. "base" is also the start of "base.en",
        // two folders end in "large-v3", and a third only contains it before "-v20240930". Adding
        // a folder that ends in one of these suffixes changes the expected search results and
        // listing counts below.
        for (const char* folder : {"openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny.en",
                                   "openai_whisper-large-v3", "distil-whisper_distil-large-v3",
                                   "openai_whisper-large-v3-v20240930"}) {
            for (const char* stage : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
                // The content is folder plus stage, so no two served files are alike.
                hub->addFile(kRepo, std::string(folder) + "/" + stage + ".mlmodelc/model.json", std::string(folder) + stage);
            }
        }
        base = scratch / "Models";
    }
    void TearDown() override {
        // The hub serves out of a folder under scratch, so it is destroyed before that folder is
        // deleted. The error_code overload keeps a failed cleanup from throwing out of TearDown.
        hub.reset();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // Counts listing requests only: rfind with position 0 can match just at the start of the path,
    // so file transfers under "/<repo>/resolve/" are left out. The count runs over everything the
    // hub has recorded, so a test with several downloads has to clear the requests in between.
    size_t listingCount() const {
        auto all = hub->requests();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const testsupport::HttpRequest& r) {
            return r.path.rfind("/api/models/", 0) == 0;
        }));
    }

    fs::path download(const std::string& variant, const ModelDownload::ProgressCallback& progress = {}) {
        return ModelDownload::download(variant, base, false, kRepo, std::nullopt, hub->endpoint(), progress);
    }
    ondrel::ModelSupportConfig fetchConfig(const std::string& name = "config.json") {
        return ModelDownload::fetchModelSupportConfig(kRepo, base, std::nullopt, name, hub->endpoint());
    }

    fs::path scratch;
    fs::path base;
    std::unique_ptr<testsupport::FakeHub> hub;
};

// Carries the repository's own name, which makes decoding merge it with the built-in rows; a
// different name would leave just this single row.
const char* kRemoteCatalogue = R"({"name": "ondrel-coreml", "version": "1.0", "device_support": [
    {"identifiers": ["Mac14"], "models": {"default": "openai_whisper-tiny", "supported": ["openai_whisper-tiny"]}}]})";

} // namespace

TEST_F(ModelDownloadTest, DownloadsTheOneFolderEndingWithTheVariantIntoTheLocalLayout) {
    std::vector<platform::hub::Progress> reports;
    fs::path folder = download("base", [&](const platform::hub::Progress& p) { reports.push_back(p); });

    EXPECT_EQ(folder, base / "models" / "quarnelinc" / "ondrel-coreml" / "openai_whisper-base");
    // kRepo contains a slash, so appending it yields the same two folder levels that are spelled
    // out above. The exact list also proves that nothing from "base.en" was fetched.
    EXPECT_EQ(filesUnder(base / "models" / kRepo),
              (std::vector<std::string>{"openai_whisper-base/AudioEncoder.mlmodelc/model.json",
                                        "openai_whisper-base/MelSpectrogram.mlmodelc/model.json",
                                        "openai_whisper-base/TextDecoder.mlmodelc/model.json"}));
    EXPECT_EQ(listingCount(), 2u); // one search ("base.en" does not end with "base/"), then the snapshot's
    ASSERT_FALSE(reports.empty());
    // One unit for each of the three stage files in the folder.
    EXPECT_EQ(reports.back().completedUnitCount, 3);
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted(), 1.0);
}

TEST_F(ModelDownloadTest, SeveralFoldersNarrowToTheOpenaiOne) {
    testsupport::EngineLogCapture log;
    fs::path folder = download("large-v3");
    EXPECT_EQ(folder.filename(), "openai_whisper-large-v3");
    EXPECT_EQ(listingCount(), 3u); // two searches, then the snapshot's
    EXPECT_TRUE(log.contains(R"(Multiple models found matching "*large-v3/*")"));
    EXPECT_TRUE(log.contains(R"(Searching for models matching "*openai*large-v3/*" in quarnelinc/ondrel-coreml)"));
    EXPECT_TRUE(log.contains("Downloading model openai_whisper-large-v3..."));
    std::set<std::string> downloadedFolders;
    // Cuts each relative path at its first slash, which reduces the file list to the set of
    // top-level folders.
    for (const auto& name : filesUnder(base / "models" / kRepo)) downloadedFolders.insert(name.substr(0, name.find('/')));
    EXPECT_EQ(downloadedFolders, std::set<std::string>{"openai_whisper-large-v3"});
}

TEST_F(ModelDownloadTest, NoOrSeveralFoldersAfterBothSearchesIsModelsUnavailable) {
    // Both names contain "openai" and match "small_*", so the narrower second search stays
    // ambiguous too. The variant goes into the pattern as it is, which is why a star inside it
    // works as a wildcard.
    hub->addFile(kRepo, "openai_whisper-small_a/x.bin", "a");
    hub->addFile(kRepo, "openai_whisper-small_b/x.bin", "b");
    struct Case {
        std::string variant;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"medium", R"(No models found matching "*openai*medium/*" in quarnelinc/ondrel-coreml)"},
             {"tiny", R"(No models found matching "*openai*tiny/*" in quarnelinc/ondrel-coreml)"}, // not tiny.en
             {"small_*", R"(Multiple models found matching "*openai*small_*/*" in quarnelinc/ondrel-coreml)"},
         }) {
        SCOPED_TRACE(c.variant);
        // Without this the counts would add up over the cases, and the second one would see four
        // listings instead of two.
        hub->clearRequests();
        try {
            download(c.variant);
            ADD_FAILURE() << "no error";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::modelsUnavailable);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // Two searches and no third listing: the snapshot step must not start when no single
        // folder was found.
        EXPECT_EQ(listingCount(), 2u);
    }
    // A failed search must leave nothing behind in the download folder.
    EXPECT_TRUE(filesUnder(base).empty());
}

TEST_F(ModelDownloadTest, HubFailuresReachTheCallerUnchanged) {
    // This is the listing path, so the very first search already fails. The hub's own error type
    // and status have to come through rather than a WhisperError.
    hub->failPath("/api/models/" + kRepo + "/revision/main", 503);
    try {
        download("base");
        ADD_FAILURE() << "no error";
    } catch (const platform::hub::HubError& error) {
        EXPECT_EQ(error.status(), 503);
    }
    hub->failPath("/api/models/" + kRepo + "/revision/main", 0);
    // Here the failure sits on the path of one model file instead of the listing, and the caller
    // must still get a HubError.
    hub->failPath("/" + kRepo + "/resolve/main/openai_whisper-base/TextDecoder.mlmodelc/model.json", 500);
    EXPECT_THROW(download("base"), platform::hub::HubError);
}

TEST_F(ModelDownloadTest, FetchesAndMergesTheRepositoryCatalogue) {
    hub->addFile(kRepo, "config.json", kRemoteCatalogue);
    auto config = fetchConfig();
    EXPECT_EQ(config.repoName, "ondrel-coreml");
    // One remote row plus five of the six built-in rows; the built-in row that also lists "Mac14"
    // is absorbed by the remote one.
    ASSERT_EQ(config.deviceSupports.size(), 6u);
    EXPECT_EQ(config.deviceSupports[0].identifiers, std::vector<std::string>{"Mac14"});
    // Rows match by identifier prefix, so "Mac14" covers "Mac14,2".
    EXPECT_EQ(config.modelSupport("Mac14,2").default_, "openai_whisper-tiny");
    EXPECT_TRUE(fs::is_regular_file(base / "models" / kRepo / "config.json"));
}

TEST_F(ModelDownloadTest, CatalogueFallsBackToTheBuiltInOneOnEveryFailure) {
    const auto& builtIn = Constants::fallbackModelSupportConfig();
    {
        testsupport::EngineLogCapture log;
        EXPECT_EQ(fetchConfig().repoName, "ondrel-coreml-fallback"); // no file in the repository
        EXPECT_TRUE(log.contains(R"(No config files found matching "config.json" in quarnelinc/ondrel-coreml, using fallback)"));
    }
    // The name must be a string, so this file downloads but fails to decode. That takes the error
    // path, unlike the missing file above.
    hub->addFile(kRepo, "config.json", "{\"name\": 3}");
    {
        testsupport::EngineLogCapture log;
        EXPECT_EQ(fetchConfig().deviceSupports, builtIn.deviceSupports);
        EXPECT_TRUE(log.contains("Fetch model support config failed with error: "));
    }
    // Without network.
    std::string closed;
    {
        // The server exists only to obtain a local address. It is destroyed at the end of the
        // block, so later requests to that address find nobody listening.
        testsupport::LoopbackHttpServer gone([](const testsupport::HttpRequest&) { return testsupport::HttpResponse{}; });
        closed = gone.baseUrl();
    }
    testsupport::EngineLogCapture log;
    auto offline = ModelDownload::fetchModelSupportConfig(kRepo, base, std::nullopt, "config.json", closed);
    EXPECT_EQ(offline.repoName, "ondrel-coreml-fallback");
    EXPECT_TRUE(log.contains("Fetch model support config failed with error: "));
    EXPECT_EQ(ModelDownload::recommendedRemoteModels(kRepo, base, std::nullopt, "config.json", closed),
              ModelDownload::recommendedModels());
}

TEST_F(ModelDownloadTest, SeveralCatalogueFilesUseTheFirstListed) {
    hub->addFile(kRepo, "a/config.json", kRemoteCatalogue);
    // An empty object cannot be decoded. Had this file been picked, the result would be the
    // built-in catalogue with its "-fallback" name, so the name check below tells the two files
    // apart.
    hub->addFile(kRepo, "config.json", "{}");
    testsupport::EngineLogCapture log;
    // The name is used as a glob, and its star also matches across the slash in "a/config.json".
    auto config = fetchConfig("*config.json");
    EXPECT_EQ(config.repoName, "ondrel-coreml");
    EXPECT_TRUE(log.contains(
        R"(Multiple config files found (2): ["a/config.json", "config.json"]. Using first matching file: a/config.json)"));
}

TEST_F(ModelDownloadTest, RecommendationsForThisLinuxMachineAreTheDefaultSupport) {
    testsupport::EngineLogCapture log;
    auto recommended = ModelDownload::recommendedModels();
    EXPECT_TRUE(log.contains("Running on " + quarnel::ProcessInfo::hwModel()));
    // The machine's model name matches no row of the built-in catalogue, so the lookup ends at its
    // default support.
    EXPECT_EQ(recommended, Constants::fallbackModelSupportConfig().defaultSupport.models);
    EXPECT_EQ(recommended.default_, "openai_whisper-base");
}

TEST_F(ModelDownloadTest, AvailableModelsAreTheDevicesSupportedNamesMatchingAnyGlobOnce) {
    // Built-in catalogue (no file in the repository): this machine supports every known model.
    auto all = ModelDownload::fetchAvailableModels(kRepo, {"*", "*openai*"}, base, std::nullopt, "config.json",
                                                   hub->endpoint());
    EXPECT_EQ(all, ondrel::ModelUtilities::formatModelFiles(Constants::knownModels()));
    // Names containing "openai" match both globs, so a result built glob by glob would hold them
    // twice. Equal set and list sizes rule that out.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
    EXPECT_EQ(all.size(), Constants::knownModels().size());
    // The known models start with "openai_whisper-base", so this also shows that the formatted
    // list has its own order.
    EXPECT_EQ(all.front(), "openai_whisper-tiny");

    // An empty glob list selects nothing; it does not mean "no filter".
    EXPECT_TRUE(ModelDownload::fetchAvailableModels(kRepo, {}, base, std::nullopt, "config.json", hub->endpoint()).empty());

    // The foreign name prevents merging, and this machine is no iPhone, so it gets the default
    // support made of the three names listed here. Tiny matches two of the globs yet appears once,
    // small.en matches "*.en", and base matches none.
    hub->addFile(kRepo, "config.json", R"({"name": "elsewhere", "version": "1", "device_support": [
        {"identifiers": ["iPhone"], "models": {"default": "openai_whisper-base",
         "supported": ["openai_whisper-base", "openai_whisper-tiny", "openai_whisper-small.en"]}}]})");
    EXPECT_EQ(ModelDownload::fetchAvailableModels(kRepo, {"*tiny*", "*whisper-t*", "*.en"}, base, std::nullopt,
                                                  "config.json", hub->endpoint()),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-small.en"}));
}
