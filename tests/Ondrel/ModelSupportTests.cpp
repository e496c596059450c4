/*
 * Pins the device support catalogue: which models a device may run, which one it defaults to and
 * which are disabled for it. A catalogue is built from rows of identifiers and supported models,
 * and the known models, the disabled lists and the default support are derived from those rows.
 * Decoding a file that carries the repository's own name also merges in the built-in rows, while
 * other names are used as they stand. Lookup then picks a row by identifier prefix or falls back
 * to the default support. The expected numbers below all follow from the 22 built-in models, so
 * changing a built-in row means updating several tests.
 */
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Models/ModelSupport.h"
#include "Ondrel/Models/ModelUtilities+Catalogue.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/SystemInfo.h"
#include "support/EngineLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using ondrel::Constants;
using ondrel::DeviceSupport;
using ondrel::ModelSupport;
using ondrel::ModelSupportConfig;

namespace {

// The order matters, since it is compared as a list. Known models are collected row by row at
// their first appearance, so the four models of row 1 come first and later rows add only what is
// new.
const std::vector<std::string> kKnown = {
    "openai_whisper-base",
    "openai_whisper-base.en",
    "openai_whisper-tiny",
    "openai_whisper-tiny.en",
    "openai_whisper-small",
    "openai_whisper-small.en",
    "openai_whisper-large-v2_949MB",
    "openai_whisper-large-v2_turbo_955MB",
    "openai_whisper-large-v3_947MB",
    "openai_whisper-large-v3_turbo_954MB",
    "distil-whisper_distil-large-v3_594MB",
    "distil-whisper_distil-large-v3_turbo_600MB",
    "openai_whisper-large-v3-v20240930_626MB",
    "openai_whisper-large-v3-v20240930_turbo_632MB",
    "openai_whisper-large-v2",
    "openai_whisper-large-v3",
    "distil-whisper_distil-large-v3",
    "openai_whisper-large-v2_turbo",
    "openai_whisper-large-v3_turbo",
    "distil-whisper_distil-large-v3_turbo",
    "openai_whisper-large-v3-v20240930",
    "openai_whisper-large-v3-v20240930_turbo",
};
// Numbers count from 1, so known(3) is "openai_whisper-tiny". The index is not checked, so the
// number must lie between 1 and 22.
const std::string& known(int number) { return kKnown[static_cast<size_t>(number - 1)]; }

} // namespace

TEST(ModelSupportConfig, BuiltInCatalogueDerivesKnownModelsDefaultAndDisabledLists) {
    const auto& config = Constants::fallbackModelSupportConfig();
    EXPECT_EQ(config.repoName, "ondrel-coreml-fallback");
    EXPECT_EQ(config.repoVersion, "0.4");
    EXPECT_EQ(config.knownModels, kKnown);
    EXPECT_EQ(Constants::knownModels(), kKnown);
    EXPECT_EQ(&Constants::fallbackModelSupportConfig(), &config); // built once, shared

    EXPECT_FALSE(config.defaultSupport.chips);
    EXPECT_TRUE(config.defaultSupport.identifiers.empty());
    // The default support offers every known model and disables none, so an unrecognised device is
    // not restricted.
    EXPECT_EQ(config.defaultSupport.models, (ModelSupport{"openai_whisper-base", kKnown, {}}));

    ASSERT_EQ(config.deviceSupports.size(), 6u);
    // Disabled is the complement of supported among the 22 known models: row 1 supports 4, which
    // leaves 18, and row 4 supports all of them, which leaves 0.
    const size_t disabledCounts[] = {18, 8, 9, 0, 16, 8};
    for (size_t i = 0; i < 6; ++i) {
        const auto& models = config.deviceSupports[i].models;
        EXPECT_EQ(models.disabled.size(), disabledCounts[i]) << "row " << i + 1;
        EXPECT_EQ(models.disabled.size() + models.supported.size(), kKnown.size());
        // The sizes adding up is not enough, because a name could sit in both lists while another
        // is in neither. This loop rules out the overlap.
        for (const auto& name : models.disabled) {
            EXPECT_EQ(std::count(models.supported.begin(), models.supported.end(), name), 0) << name;
        }
    }
    EXPECT_EQ(config.deviceSupports[2].chips, "M1");
    // Row 4 begins with tiny and not with base, so its order differs from kKnown. The merge test
    // below depends on that.
    EXPECT_EQ(config.deviceSupports[3].models.supported.front(), known(3));
}

TEST(ModelSupportConfig, LookupPicksTheLongestMatchingPrefixElseTheDefault) {
    struct Case {
        std::string identifier;
        std::string expectedDefault;
        size_t expectedSupported;
    };
    // Each case gives the identifier, the default model and the number of supported models. An
    // identifier that no row's prefix matches, the empty one included, gets the default support
    // with all 22.
    const std::vector<Case> cases = {
        {"iPad13,16", known(13), 13},      // "iPad13,1" (A14) and "iPad13,16" (M1): the longer wins
        {"iPad15,7", known(1), 14},        // "iPad15" (M2...) and "iPad15,7" (A16...)
        {"Mac14,2", "openai_whisper-large-v3-v20240930", 22},
        {"MacBookPro18,3", known(13), 13},
        {"Mac13,1", known(13), 13},
        {"iPhone12,1", known(3), 4},
        {"iPhone13,2", known(1), 6},
        {"MacBookPro16,1", "openai_whisper-base", 22},
        {"", "openai_whisper-base", 22},
        // Linux machines report their DMI product name or "linux-" and the architecture; neither
        // names an Apple device, so they get the catalogue's default support.
        {"linux-x86_64", "openai_whisper-base", 22},
        {"ThinkPad X1 Carbon Gen 11", "openai_whisper-base", 22},
        {quarnel::ProcessInfo::hwModel(), "openai_whisper-base", 22},
    };
    const auto& config = Constants::fallbackModelSupportConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        ModelSupport support = config.modelSupport(c.identifier);
        EXPECT_EQ(support.default_, c.expectedDefault);
        EXPECT_EQ(support.supported.size(), c.expectedSupported);
        // For iPhone12,1 this is 22 - 4 = 18, and for a device on the default support 22 - 22 = 0.
        EXPECT_EQ(support.disabled.size(), kKnown.size() - c.expectedSupported);
    }
}

TEST(ModelSupportConfig, LookupLogsTheMatchOrTheFallToDefault) {
    testsupport::EngineLogCapture log;
    const auto& config = Constants::fallbackModelSupportConfig();
    // The returned support is dropped, as only the log lines matter here.
    config.modelSupport("iPhone12,1");
    config.modelSupport("MacBookPro16,1");
    // The message lists all identifiers of the matched row, not just "iPhone12", the prefix that
    // matched.
    EXPECT_TRUE(log.contains(
        R"(Matched iPhone12,1 to devices: ["iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"])"));
    EXPECT_TRUE(log.contains("No device support found for MacBookPro16,1, using default"));
}

TEST(ModelSupportConfig, RemoteCatalogueOfTheRepositoryMergesWithTheBuiltInRows) {
    // The name equals the repository's, so the built-in rows are merged in. Its "Mac14" also
    // occurs in built-in row 4, which makes that the row to be combined with this one.
    auto remote = ModelSupportConfig::decode(R"({"name": "ondrel-coreml", "version": "1.0", "device_support": [
        {"chips": "M2+", "identifiers": ["Mac14"],
         "models": {"default": "openai_whisper-tiny", "supported": ["openai_whisper-tiny"], "disabled": ["x"]}}]})");
    const auto& fallback = Constants::fallbackModelSupportConfig().deviceSupports;

    // One merged row and the five untouched built-in ones.
    ASSERT_EQ(remote.deviceSupports.size(), 6u);
    const auto& merged = remote.deviceSupports[0];
    EXPECT_EQ(merged.chips, "M2+");
    // Identifiers come from the remote row alone; they are not joined with those of the built-in
    // row.
    EXPECT_EQ(merged.identifiers, std::vector<std::string>{"Mac14"});
    EXPECT_EQ(merged.models.default_, "openai_whisper-tiny");
    // Its own list, then row 4's without the duplicate (row 4 starts with tiny as well).
    EXPECT_EQ(merged.models.supported, fallback[3].models.supported);
    EXPECT_TRUE(merged.models.disabled.empty()); // the file's "disabled" is ignored and recomputed
    // Indices of the built-in rows that survive, in their order after the merged row. Index 3 is
    // missing because that row was absorbed.
    const size_t keptRows[] = {0, 1, 2, 4, 5};
    // Disabled lists follow the order of the known models, which the merge has changed, so the
    // names are compared sorted.
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    for (size_t i = 0; i < 5; ++i) {
        const auto& row = remote.deviceSupports[i + 1];
        const auto& original = fallback[keptRows[i]];
        EXPECT_EQ(row.chips, original.chips);
        EXPECT_EQ(row.identifiers, original.identifiers);
        EXPECT_EQ(row.models.default_, original.models.default_);
        EXPECT_EQ(row.models.supported, original.models.supported);
        EXPECT_EQ(sorted(row.models.disabled), sorted(original.models.disabled));
    }
    // Known models follow the rows, so the merged row's order comes first.
    EXPECT_EQ(remote.knownModels, fallback[3].models.supported);

    EXPECT_EQ(remote.modelSupport("Mac14,7").default_, "openai_whisper-tiny");
    // The built-in row that shared an identifier is replaced whole: its other devices fall to the default.
    EXPECT_EQ(remote.modelSupport("Mac15,1").default_, "openai_whisper-base");
    // Devices of rows the remote file does not touch keep their built-in default.
    EXPECT_EQ(remote.modelSupport("iPhone11,2").default_, known(3));

    // A model only the remote file knows joins the device's list and everybody else's disabled list.
    auto added = ModelSupportConfig::decode(R"({"name": "ondrel-coreml", "version": "1.1", "device_support": [
        {"identifiers": ["iPhone11"], "models": {"default": "new-model", "supported": ["new-model"]}}]})");
    // The remote row's own model comes first, followed by the four of built-in row 1, which shares
    // "iPhone11".
    EXPECT_EQ(added.deviceSupports[0].models.supported,
              (std::vector<std::string>{"new-model", known(1), known(2), known(3), known(4)}));
    // The 22 built-in models plus "new-model".
    EXPECT_EQ(added.knownModels.size(), 23u);
    // Index 3 is built-in row 4 again, since here row 1 was the one merged. It had nothing
    // disabled before, and now lists the added model exactly once.
    EXPECT_EQ(std::count(added.deviceSupports[3].models.disabled.begin(), added.deviceSupports[3].models.disabled.end(),
                         "new-model"),
              1);
}

TEST(ModelSupportConfig, ForeignCatalogueIsUsedWithoutMerging) {
    auto other = ModelSupportConfig::decode(R"({"name": "someone-else", "version": "2", "device_support": [
        {"identifiers": ["Mac14"], "models": {"default": "m1", "supported": ["m1", "m2"]}}]})");
    // A foreign name brings in no built-in rows, so the known models are just this file's own.
    ASSERT_EQ(other.deviceSupports.size(), 1u);
    EXPECT_EQ(other.knownModels, (std::vector<std::string>{"m1", "m2"}));
    ModelSupport unlisted = other.modelSupport("iPhone12,1");
    // The default model name stays the built-in one even though this catalogue does not list it;
    // only the supported list comes from the file.
    EXPECT_EQ(unlisted, (ModelSupport{"openai_whisper-base", {"m1", "m2"}, {}}));

    // Built directly without the fallback, even the repository's own name does not merge.
    ModelSupportConfig plain("ondrel-coreml", "1", {DeviceSupport{std::nullopt, {"Mac14"}, {"a", {"a"}, {}}}}, false);
    EXPECT_EQ(plain.deviceSupports.size(), 1u);
}

TEST(ModelSupportConfig, EncodesInFieldOrderAndRoundTrips) {
    const ModelSupportConfig small("mine", "3", {DeviceSupport{"M1", {"Mac13"}, {"a", {"a", "b"}, {}}},
                                           DeviceSupport{std::nullopt, {"iPhone"}, {"b", {"b"}, {}}}},
                             false);
    // The known models are a and b, and this row supports only b, so a is computed as disabled
    // although an empty list was passed in.
    EXPECT_EQ(small.deviceSupports[1].models.disabled, std::vector<std::string>{"a"});
    // Disabled lists are derived and therefore not written, and a row without chips omits the key
    // instead of writing null.
    EXPECT_EQ(small.encode(),
              R"({"name":"mine","version":"3","device_support":[)"
              R"({"chips":"M1","identifiers":["Mac13"],"models":{"default":"a","supported":["a","b"]}},)"
              R"({"identifiers":["iPhone"],"models":{"default":"b","supported":["b"]}}]})");

    // Neither name is "ondrel-coreml", the built-in one ending in "-fallback", so decoding merges
    // nothing and the row counts can match.
    for (const ModelSupportConfig* config : {&small, &Constants::fallbackModelSupportConfig()}) {
        auto decoded = ModelSupportConfig::decode(config->encode());
        EXPECT_EQ(decoded.repoName, config->repoName);
        EXPECT_EQ(decoded.repoVersion, config->repoVersion);
        ASSERT_EQ(decoded.deviceSupports.size(), config->deviceSupports.size());
        for (size_t i = 0; i < decoded.deviceSupports.size(); ++i) {
            EXPECT_EQ(decoded.deviceSupports[i].models.default_, config->deviceSupports[i].models.default_);
            EXPECT_EQ(decoded.deviceSupports[i].models.supported, config->deviceSupports[i].models.supported);
        }
        // These two are not part of the encoded text, so equality shows that decoding rebuilds
        // them from the rows.
        EXPECT_EQ(decoded.knownModels, config->knownModels);
        EXPECT_EQ(decoded.defaultSupport, config->defaultSupport);
    }
}

TEST(ModelSupportConfig, DecodingRejectsMissingOrMistypedKeys) {
    // From the third entry on, each text is a valid object with a single defect: a required key
    // left out or a value of the wrong type. The last one shows that chips may be absent but, when
    // present, must be a string; an earlier one shows that a single non-string identifier spoils
    // the list.
    const char* bad[] = {
        "not json",
        "[]",
        R"({"version": "1", "device_support": []})",
        R"({"name": "x", "device_support": []})",
        R"({"name": "x", "version": 1, "device_support": []})",
        R"({"name": "x", "version": "1"})",
        R"({"name": "x", "version": "1", "device_support": {}})",
        R"({"name": "x", "version": "1", "device_support": [{"models": {"default": "a", "supported": []}}]})",
        R"({"name": "x", "version": "1", "device_support": [{"identifiers": ["a", 2], "models": {"default": "a", "supported": []}}]})",
        R"({"name": "x", "version": "1", "device_support": [{"identifiers": [], "models": {"supported": []}}]})",
        R"({"name": "x", "version": "1", "device_support": [{"identifiers": [], "models": {"default": "a"}}]})",
        R"({"name": "x", "version": "1", "device_support": [{"chips": 5, "identifiers": [], "models": {"default": "a", "supported": []}}]})",
    };
    for (const char* text : bad) EXPECT_THROW(ModelSupportConfig::decode(text), ModelSupportConfig::DecodingError) << text;
    // Unknown keys are ignored, and an empty device list is valid, unlike a missing one.
    EXPECT_NO_THROW(ModelSupportConfig::decode(R"({"name": "x", "version": "1", "extra": true, "device_support": []})"));
}

TEST(ModelUtilitiesCatalogue, LooksUpTheGivenOrTheBuiltInCatalogue) {
    EXPECT_EQ(ondrel::ModelUtilities::modelSupport("Mac14,2").default_, "openai_whisper-large-v3-v20240930");
    ModelSupportConfig mine("mine", "1", {DeviceSupport{std::nullopt, {"Mac14"}, {"a", {"a"}, {}}}}, false);
    // The catalogue passed in replaces the built-in one for this lookup, so the same device gets a
    // different default.
    EXPECT_EQ(ondrel::ModelUtilities::modelSupport("Mac14,2", mine).default_, "a");

    // The free function returns a pair of the default model and the disabled names, not the
    // supported ones.
    auto [defaultModel, disabled] = ondrel::modelSupport("iPhone12,1");
    EXPECT_EQ(defaultModel, known(3));
    // Row 1 supports 4 of the 22 models, so 18 are disabled.
    EXPECT_EQ(disabled.size(), 18u);
    EXPECT_EQ(ondrel::modelSupport("Mac14,2", mine).first, "a");
}
