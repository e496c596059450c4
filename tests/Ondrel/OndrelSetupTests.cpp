// The engine's construction, model set-up and model life cycle, with fake stage models.
#include "Ondrel/Audio/AudioEncoder.h"
#include "Ondrel/Audio/FeatureExtractor.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"

#include "support/EngineLogCapture.h"
#include "support/FakeHub.h"
#include "support/FakeStages.h"
#include "support/FakeTokenizer.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace ondrel;
using quarnel::Logging;
using testsupport::ScratchFolder;

namespace {

// Records the set-up calls instead of doing model work.
class RecordingOndrel : public Ondrel {
public:
    // The list belongs to the test and must outlive the engine. The base constructor runs before
    // calls_ is set and cannot reach the overrides below, so the recorded calls must come from
    // create() after construction.
    explicit RecordingOndrel(const OndrelConfig& config, std::vector<std::string>* calls) : Ondrel(config), calls_(calls) {}
    void prewarmModels(std::stop_token) override { calls_->push_back("prewarm"); }
    void loadModels(bool prewarmMode, std::stop_token) override { calls_->push_back(prewarmMode ? "load(prewarm)" : "load"); }

private:
    std::vector<std::string>* calls_;
};

// Takes the vocabulary size from the tokenizer so that the fake decoder and the tokenizer agree on
// it; the rest of the shape keeps its defaults.
testsupport::DecoderShape smallDecoder(const WhisperTokenizer& tokenizer) {
    testsupport::DecoderShape shape;
    shape.vocabularySize = testsupport::vocabularySize(tokenizer);
    return shape;
}

// Collects state changes in the order they are reported. The callback holds a pointer to this
// object, so it must not be copied or moved to another place after attach().
struct StateLog {
    std::vector<std::pair<std::optional<ModelState>, ModelState>> changes;
    void attach(Ondrel& engine) {
        engine.setModelStateCallback([this](std::optional<ModelState> from, ModelState to) { changes.emplace_back(from, to); });
    }
};

using Change = std::pair<std::optional<ModelState>, ModelState>;


} // namespace

TEST(OndrelSetup, ConstructionFlagsDecidePrewarmAndLoad) {
    // An absent flag is a case of its own, different from false, which is why both are optional.
    struct Case {
        std::optional<bool> prewarm;
        std::optional<bool> load;
        bool withFolder;
        std::vector<std::string> calls;
    };
    // An absent load flag follows the folder: with a folder the engine loads, without one it does
    // not. An explicit flag wins either way, so false with a folder does nothing and true without
    // a folder still calls load. Prewarming runs only when asked for, comes before loading and
    // does not bring a load with it.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, {}},
        {std::nullopt, std::nullopt, true, {"load"}},
        {std::nullopt, false, true, {}},
        {false, true, false, {"load"}},
        {true, std::nullopt, false, {"prewarm"}},
        {true, true, true, {"prewarm", "load"}},
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        OndrelConfig config;
        config.prewarm = c.prewarm;
        config.load = c.load;
        config.download = false;
        // The folder is empty, which is enough here because the recording engine never reads it.
        if (c.withFolder) config.modelFolder = scratch.path().string();
        std::vector<std::string> calls;
        Ondrel::create<RecordingOndrel>(config, &calls);
        EXPECT_EQ(calls, c.calls) << "prewarm " << c.prewarm.value_or(false) << " load " << (c.load ? int(*c.load) : -1)
                                  << " folder " << c.withFolder;
    }
}

TEST(OndrelSetup, ConstructionSetsLogLevelFoldersAndComponents) {
    ScratchFolder scratch;
    struct Case {
        bool verbose;
        Logging::LogLevel level;
        Logging::LogLevel expected;
    };
    // Without verbose the configured level is ignored and logging is off, even for debug; with
    // verbose the level is taken as given.
    for (const auto& c : {Case{false, Logging::LogLevel::debug, Logging::LogLevel::none},
                          Case{true, Logging::LogLevel::error, Logging::LogLevel::error}}) {
        OndrelConfig config;
        config.verbose = c.verbose;
        config.logLevel = c.level;
        config.download = false;
        auto engine = Ondrel::create(config);
        EXPECT_EQ(Logging::shared().logLevel(), c.expected);
        EXPECT_EQ(engine->modelState(), ModelState::unloaded);
    }
    // The logger is shared by the whole process, so the level is put back for the tests that run
    // after this one.
    Logging::shared().setLogLevel(Logging::LogLevel::none);

    OndrelConfig config;
    config.download = false;
    config.downloadBase = scratch.path();
    auto decoder = std::make_shared<TextDecoder>();
    config.textDecoder = decoder;
    // An empty list is not the same as no list: it must reach the decoder as a value that is
    // present but has no filters in it.
    config.logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{};
    auto engine = Ondrel::create(config);
    // No tokenizer folder was configured, so the download base takes its place.
    EXPECT_EQ(engine->tokenizerFolder(), scratch.path());
    EXPECT_EQ(engine->textDecoder(), decoder);
    ASSERT_TRUE(decoder->logitsFilters());
    EXPECT_TRUE(decoder->logitsFilters()->empty());
    EXPECT_NE(std::dynamic_pointer_cast<FeatureExtractor>(engine->featureExtractor()), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<AudioEncoder>(engine->audioEncoder()), nullptr);
    EXPECT_EQ(engine->voiceActivityDetector(), nullptr);
    // Nothing has been loaded that could tell the variant, so the engine still has its starting
    // value.
    EXPECT_EQ(engine->modelVariant(), ModelVariant::tiny);

    // Assigning the tokenizer also assigns the decoder's, absent included.
    auto tokenizer = testsupport::fakeTokenizer();
    engine->setTokenizer(tokenizer);
    EXPECT_EQ(decoder->tokenizer(), tokenizer);
    engine->setTokenizer(nullptr);
    EXPECT_EQ(decoder->tokenizer(), nullptr);
}

// Follows one engine through prewarm, load, unload and a second load. The states must form a
// chain, each change starting where the one before it ended.
TEST(OndrelSetup, PrewarmThenLoadReportsEveryStateAndLoadsTheTokenizerFromTheFolder) {
    ScratchFolder scratch;
    auto tokenizer = testsupport::fakeTokenizer();
    testsupport::FakeWhisperModels models(smallDecoder(*tokenizer), 3);
    const auto folder = models.write(scratch / "model");
    // Puts the tokenizer beside the models, so that loading finds it there and does not depend on
    // the separate download base.
    testsupport::writeFakeTokenizer(folder);

    OndrelConfig config;
    config.modelFolder = folder.string();
    config.downloadBase = scratch / "downloads";
    // With a folder set and this flag absent, create() would load at once, before the state log is
    // attached.
    config.load = false;
    config.download = false;
    auto engine = Ondrel::create(config);
    StateLog log;
    log.attach(*engine);

    engine->prewarmModels();
    // Prewarming loads the stages and lets them go again, so neither a model nor a tokenizer is
    // there afterwards.
    EXPECT_EQ(std::dynamic_pointer_cast<WhisperMLModel>(engine->featureExtractor())->model(), nullptr);
    EXPECT_EQ(engine->tokenizer(), nullptr);
    engine->loadModels();

    const std::vector<Change> expected = {{ModelState::unloaded, ModelState::prewarming},
                                          {ModelState::prewarming, ModelState::prewarmed},
                                          {ModelState::prewarmed, ModelState::loading},
                                          {ModelState::loading, ModelState::loaded}};
    EXPECT_EQ(log.changes, expected);
    ASSERT_NE(engine->tokenizer(), nullptr);
    // Both must be the same object, since the engine passes its tokenizer on to the decoder.
    EXPECT_EQ(engine->textDecoder()->tokenizer(), engine->tokenizer());
    EXPECT_TRUE(engine->textDecoder()->isModelMultilingual());
    EXPECT_NE(engine->textDecoder()->prefillData(), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<WhisperMLModel>(engine->featureExtractor())->model(), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<WhisperMLModel>(engine->audioEncoder())->model(), nullptr);
    const auto timings = engine->currentTimings();
    EXPECT_GT(timings.prewarmLoadTime, 0);
    // The prewarm time survives the later load, and the total for loading must not be smaller than
    // it.
    EXPECT_GE(timings.modelLoading, timings.prewarmLoadTime);

    // Unloading keeps the tokenizer; the next load reuses it.
    log.changes.clear();
    engine->unloadModels();
    EXPECT_EQ(log.changes, (std::vector<Change>{{ModelState::loaded, ModelState::unloading},
                                                {ModelState::unloading, ModelState::unloaded}}));
    EXPECT_EQ(std::dynamic_pointer_cast<WhisperMLModel>(engine->audioEncoder())->model(), nullptr);
    const auto kept = engine->tokenizer();
    testsupport::EngineLogCapture capture;
    engine->loadModels();
    // Compares pointers, so an equal tokenizer read afresh from the folder would fail here.
    EXPECT_EQ(engine->tokenizer(), kept);
    EXPECT_TRUE(capture.contains("Tokenizer already exists on Ondrel, skipping load"));
    EXPECT_EQ(engine->modelState(), ModelState::loaded);
}

// Breaks the same engine in four ways, one after another, and mends each fault before the next.
// The steps build on each other: the folder set in the second one is used by all that follow.
// After every failure the state must be unloaded, so that a later load can start from there.
TEST(OndrelSetup, AFailedLoadSettlesAsUnloadedAndTheEngineStaysUsable) {
    ScratchFolder scratch;
    auto tokenizer = testsupport::fakeTokenizer();
    testsupport::FakeWhisperModels models(smallDecoder(*tokenizer));
    const auto folder = models.write(scratch / "model");
    testsupport::writeFakeTokenizer(folder);

    OndrelConfig config;
    config.download = false;
    auto engine = Ondrel::create(config);
    StateLog log;
    log.attach(*engine);

    // No folder at all.
    try {
        engine->loadModels();
        // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
        FAIL() << "expected a failure";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::modelsUnavailable);
        EXPECT_STREQ(error.what(), "Model folder is not set.");
    }
    EXPECT_EQ(engine->modelState(), ModelState::unloaded);

    // A folder whose encoder is missing fails before anything loads.
    std::filesystem::rename(folder / "AudioEncoder.mlmodelc", scratch / "AudioEncoder.mlmodelc");
    // The path stays the same while its contents change, so it is set only once.
    engine->setModelFolder(folder);
    try {
        engine->prewarmModels();
        FAIL() << "expected a failure";
    } catch (const WhisperError& error) {
        // The message names the missing file with its full path, not just the folder.
        EXPECT_EQ(std::string(error.what()), "Model file not found at " + (folder / "AudioEncoder.mlmodelc").string());
    }
    EXPECT_EQ(engine->modelState(), ModelState::unloaded);

    // A decoder that cannot be read fails after the mel stage loaded: that stage is released again.
    std::filesystem::rename(scratch / "AudioEncoder.mlmodelc", folder / "AudioEncoder.mlmodelc");
    const auto decoderFolder = folder / "TextDecoder.mlmodelc";
    const auto decoderBackup = scratch / "TextDecoder.mlmodelc";
    std::filesystem::rename(decoderFolder, decoderBackup);
    // An empty directory passes the check that the file exists, unlike the missing encoder above,
    // so the failure comes later, when the decoder is read.
    std::filesystem::create_directories(decoderFolder);
    EXPECT_ANY_THROW(engine->loadModels());
    EXPECT_EQ(engine->modelState(), ModelState::unloaded);
    EXPECT_EQ(std::dynamic_pointer_cast<WhisperMLModel>(engine->featureExtractor())->model(), nullptr);
    // A failed load goes straight from loading to unloaded, without the unloading state that a
    // normal unload reports.
    EXPECT_EQ(log.changes.back(), (Change{ModelState::loading, ModelState::unloaded}));

    // A stop request before a stage loads ends the load as cancelled, settled the same way.
    std::filesystem::remove_all(decoderFolder);
    std::filesystem::rename(decoderBackup, decoderFolder);
    std::stop_source stop;
    // Requested before the load starts, so the result does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(engine->loadModels(false, stop.get_token()), platform::dispatch::CancellationError);
    EXPECT_EQ(engine->modelState(), ModelState::unloaded);

    // Mended, the same engine loads.
    engine->loadModels();
    // Shows that neither the failures nor the cancelled load left anything behind that blocks a
    // normal load.
    EXPECT_EQ(engine->modelState(), ModelState::loaded);
}

// Covers the choice setupModels makes between a given folder, a download and doing nothing. It
// only settles the model folder and loads no model, so two stages with dummy contents are enough
// on the hub.
TEST(OndrelSetup, SetupModelsUsesTheFolderOrDownloadsWhenAsked) {
    ScratchFolder scratch;
    testsupport::FakeHub hub(scratch / "hub");
    const std::string repo = "quarnelinc/ondrel-coreml";
    hub.addFile(repo, "openai_whisper-tiny/MelSpectrogram.mlmodelc/model.json", "{}");
    hub.addFile(repo, "openai_whisper-tiny/AudioEncoder.mlmodelc/model.json", "{}");

    OndrelConfig config;
    config.download = false;
    auto engine = Ondrel::create(config);

    // A folder wins over downloading.
    engine->setupModels("tiny", scratch / "downloads", repo, std::nullopt, (scratch / "given").string(), true,
                        "config.json", hub.endpoint());
    // The folder was never created, so the path is taken over as given, without a look at the
    // disk. Downloading was allowed in this call, yet the hub saw no download.
    EXPECT_EQ(engine->modelFolder(), scratch / "given");
    EXPECT_EQ(hub.downloadCount(), 0u);

    // Without a folder and without downloading nothing changes.
    engine->setModelFolder(std::nullopt);
    engine->setupModels("tiny", scratch / "downloads", repo, std::nullopt, std::nullopt, false, "config.json", hub.endpoint());
    EXPECT_EQ(engine->modelFolder(), std::nullopt);

    engine->setupModels("tiny", scratch / "downloads", repo, std::nullopt, std::nullopt, true, "config.json", hub.endpoint());
    ASSERT_TRUE(engine->modelFolder());
    // The short name "tiny" was matched to the full folder name in the repository.
    EXPECT_EQ(engine->modelFolder()->filename(), "openai_whisper-tiny");
    EXPECT_TRUE(std::filesystem::exists(*engine->modelFolder() / "AudioEncoder.mlmodelc" / "model.json"));

    try {
        // No folder in the repository matches this name, so the search itself fails even though
        // the hub can be reached.
        engine->setupModels("huge", scratch / "downloads", repo, std::nullopt, std::nullopt, true, "config.json", hub.endpoint());
        FAIL() << "expected a failure";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::modelsUnavailable);
        // rfind with position 0 looks only at the start, so this is a prefix check. The text after
        // "Error: " comes from the underlying failure and is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Model not found. Please check the model or repo name and try again.\nError: ", 0), 0u)
            << error.what();
    }
    // The failed call must leave the folder from the last successful one in place.
    EXPECT_EQ(engine->modelFolder()->filename(), "openai_whisper-tiny");
}
