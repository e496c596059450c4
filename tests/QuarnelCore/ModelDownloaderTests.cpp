// The support library's model downloader against a loopback hub: where a model file is found
// (model folder, cache, download), which patterns count as present locally, and the errors.
#include "QuarnelCore/ModelDownloader.h"
#include "support/FakeHub.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

using namespace quarnel;
using platform::hub::HubError;
using testsupport::FakeHub;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

namespace {

const std::string kRepo = "quarnelinc/test-models";

struct Downloader : ::testing::Test {
    Downloader() {
        hub.addFile(kRepo, "tiny/v1/fast/AudioEncoder.mlmodelc/model.json", "{}");
        hub.addFile(kRepo, "tiny/v1/fast/TextDecoder.mlmodelc/model.json", "{}");
        hub.addFile(kRepo, "base/v2/full/AudioEncoder.mlmodelc/model.json", "{}");
        hub.addFile(kRepo, "config.json", "{}");
    }
    // Every downloader made here uses the same cache folder and hub, so a file fetched by one is
    // there for the next within a test.
    ModelDownloader downloader(std::optional<std::string> modelFolder = std::nullopt) {
        return ModelDownloader(ModelDownloadConfig((cache / "hub").string(), kRepo, std::nullopt, std::move(modelFolder), false,
                                                   hub.endpoint(), "main"));
    }
    fs::path localRoot() const { return cache / "hub" / "models" / kRepo; }

    // The order matters: hub is built from hubRoot.path(), so hubRoot has to be declared first,
    // and it is then also destroyed after the hub.
    ScratchFolder hubRoot, cache;
    FakeHub hub{hubRoot.path()};
    std::vector<ModelState> states;
    ModelDownloader::StateCallback record = [this](ModelState s) { states.push_back(s); };
};

} // namespace

TEST(ModelInfo, PatternsDescriptionsAndBaseFolders) {
    struct Case {
        ModelInfo info;
        const char* pattern;
        const char* description;
        const char* debug;
    };
    using platform::ml::MLComputeUnits;
    const std::vector<Case> cases = {
        {{std::nullopt, std::nullopt, "tiny", MLComputeUnits::cpuOnly}, "tiny/*/*/*", "tiny",
         "ModelInfo(name: tiny, version: nil, variant: nil, computeUnit: cpuOnly)"},
        {{std::nullopt, "fast", "tiny", MLComputeUnits::cpuAndNeuralEngine}, "tiny/*/fast/*", "tiny/fast",
         "ModelInfo(name: tiny, version: nil, variant: fast, computeUnit: cpuAndNeuralEngine)"},
        {{"v1", "fast", "tiny", MLComputeUnits(9)}, "tiny/v1/fast/*", "tiny/v1/fast",
         "ModelInfo(name: tiny, version: v1, variant: fast, computeUnit: unknown)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.info.downloadPattern(), c.pattern);
        EXPECT_EQ(c.info.description(), c.description);
        EXPECT_EQ(c.info.debugDescription(), c.debug);
    }
    const ModelInfo tiny(std::string("v1"), std::nullopt, "tiny");
    // Unlike the pattern, the path has no wildcard for the missing variant and ends at the last
    // part that is known.
    EXPECT_EQ(tiny.modelURL("/cache/repo"), fs::path("/cache/repo/tiny/v1"));
    // The base folder is the parent of the path component equal to the model name. Without such a
    // component there is no result, and a bare "tiny" gives none either, as nothing stands before
    // it.
    EXPECT_EQ(tiny.findBaseFolder("/cache/repo/tiny/v1/AudioEncoder.mlmodelc"), fs::path("/cache/repo"));
    EXPECT_EQ(tiny.findBaseFolder("/cache/tiny"), fs::path("/cache"));
    EXPECT_EQ(tiny.findBaseFolder("/cache/repo/base/v1"), std::nullopt);
    EXPECT_EQ(tiny.findBaseFolder("tiny"), std::nullopt);
}

TEST_F(Downloader, ResolvesARepositoryFromTheHubAndThenFromTheCache) {
    auto d = downloader();
    // Nothing local, download off.
    try {
        d.resolveRepo({"tiny/*"}, std::nullopt, false);
        FAIL();
    } catch (const ModelDownloaderError& e) {
        EXPECT_STREQ(e.what(), "No local models found for repo 'quarnelinc/test-models' and download is disabled.");
    }
    EXPECT_TRUE(hub.requests().empty());

    int progressCalls = 0;
    // Three of the hub's four files match the two patterns: both under tiny and config.json. The
    // base model stays remote, which the download count of 3 confirms.
    const fs::path root = d.resolveRepo({"tiny/*", "config.json"}, std::nullopt, true,
                                        [&](const platform::hub::Progress&) { ++progressCalls; });
    EXPECT_EQ(root, localRoot());
    EXPECT_EQ(d.localRepoLocation(), localRoot());
    EXPECT_TRUE(fs::exists(root / "tiny/v1/fast/TextDecoder.mlmodelc/model.json"));
    EXPECT_FALSE(fs::exists(root / "base"));
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(hub.downloadCount(), 3u);

    // Present now: answered without the network. A pattern that starts with a wildcard never
    // counts as present; an empty list always does.
    hub.clearRequests();
    EXPECT_EQ(d.resolveRepo({"tiny/*"}, std::nullopt, false), root);
    EXPECT_EQ(d.resolveRepo({}, std::nullopt, false), root);
    EXPECT_TRUE(hub.requests().empty());
    // Files matching this pattern are already on disk, yet with download off the call fails. With
    // download on, the next line gets the same root but has to ask the hub.
    EXPECT_THROW(d.resolveRepo({"*/v1/*"}, std::nullopt, false), ModelDownloaderError);
    EXPECT_EQ(d.resolveRepo({"*/v1/*"}, std::nullopt, true), root);
    EXPECT_FALSE(hub.requests().empty());

    // An empty local folder does not count.
    fs::create_directories(root / "base");
    EXPECT_THROW(d.resolveRepo({"base/*"}, std::nullopt, false), ModelDownloaderError);

    // The listing comes from the hub and not from the cache: it contains the base model, which was
    // not downloaded. The names are expected in sorted order, though the fixture adds tiny first.
    EXPECT_EQ(d.fetchFilenames({"*/AudioEncoder.mlmodelc/*"}),
              (std::vector<std::string>{"base/v2/full/AudioEncoder.mlmodelc/model.json",
                                        "tiny/v1/fast/AudioEncoder.mlmodelc/model.json"}));
}

TEST_F(Downloader, FindsAModelInTheModelFolderFirstAndSkipsTheHub) {
    ScratchFolder models;
    // An empty directory of the right name is enough for a match; no file inside it is needed.
    fs::create_directories(models / "tiny/v1/fast/AudioEncoder.mlmodelc");
    const ModelInfo info(std::string("v1"), std::string("fast"), "tiny");
    auto d = downloader(models.path().string());
    EXPECT_EQ(d.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, true, record),
              models / "tiny/v1/fast/AudioEncoder.mlmodelc");
    // A hit in the model folder reports no state at all, whereas a hit in the cache reports
    // downloaded.
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Downloader, DownloadsAMissingModelOnceAndThenFindsItInTheCache) {
    const ModelInfo info(std::string("v1"), std::string("fast"), "tiny");
    auto d = downloader();
    try {
        d.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, false, record);
        FAIL();
    } catch (const ModelDownloaderError& e) {
        EXPECT_STREQ(e.what(), "No model found for AudioEncoder (download disabled)");
    }
    EXPECT_TRUE(states.empty());

    EXPECT_EQ(d.resolveModelPath("AudioEncoder", info, std::nullopt, std::nullopt, true, record),
              (localRoot() / "tiny/v1/fast/AudioEncoder.mlmodelc").string());
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
    EXPECT_EQ(hub.downloadCount(), 2u);

    states.clear();
    hub.clearRequests();
    EXPECT_EQ(d.resolveModel("TextDecoder", info, std::nullopt, std::nullopt, false, record),
              localRoot() / "tiny/v1/fast/TextDecoder.mlmodelc");
    EXPECT_EQ(states, std::vector<ModelState>{ModelState::downloaded});
    EXPECT_TRUE(hub.requests().empty());

    // In the downloaded folder there is no such model.
    try {
        // Download is allowed here, so the message lacks the "(download disabled)" ending seen
        // above. The variant is present, but no model of this name is in it.
        d.resolveModel("MelSpectrogram", info, std::nullopt, std::nullopt, true);
        FAIL();
    } catch (const ModelDownloaderError& e) {
        EXPECT_STREQ(e.what(), "No model found for MelSpectrogram");
    }
}

TEST_F(Downloader, AFailingDownloadPassesTheHubErrorAndLeavesTheStateAtDownloading) {
    // Only this one file fails. The error must reach the caller as a HubError, not wrapped in a
    // ModelDownloaderError, and no further state follows downloading.
    hub.failPath("/" + kRepo + "/resolve/main/base/v2/full/AudioEncoder.mlmodelc/model.json", 500);
    const ModelInfo info(std::string("v2"), std::string("full"), "base");
    auto d = downloader();
    EXPECT_THROW(d.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, true, record), HubError);
    EXPECT_EQ(states, std::vector<ModelState>{ModelState::downloading});

    // Offline, an uncached model is unavailable.
    try {
        // Running after the failed attempt, this also shows that the attempt left nothing behind
        // that counts as a match for the pattern.
        d.downloadModel(info, std::nullopt, true);
        FAIL();
    } catch (const ModelDownloaderError& e) {
        EXPECT_STREQ(e.what(), "No models found matching \"base/v2/full/*\" in quarnelinc/test-models");
    }
}
