/*
 * Checks the numbering and texts of the model states, and how model files are found on disk and
 * their tensor dimensions read. The lookup tests build small folder trees in scratch folders and
 * compare the returned path with the one expected, covering compiled folders, packages, nesting
 * and absent files. Lookup by name always answers with a path in these tests, even when nothing
 * exists there, while lookup without a name can come back empty. The dimension tests write a
 * fixture model, load it and query its description.
 */
#include "Ondrel/Core/ModelState.h"
#include "Ondrel/Models/ModelUtilities.h"

#include "Platform/ML/MLModel.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace ondrel;
namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;

TEST(ModelState, DescriptionsAndBusyStates) {
    const std::pair<ModelState, const char*> texts[] = {
        {ModelState::unloading, "Unloading"},     {ModelState::unloaded, "Unloaded"},    {ModelState::loading, "Loading"},
        {ModelState::loaded, "Loaded"},           {ModelState::prewarming, "Specializing"}, {ModelState::prewarmed, "Specialized"},
        {ModelState::downloading, "Downloading"}, {ModelState::downloaded, "Downloaded"}};
    for (const auto& [state, text] : texts) {
        EXPECT_EQ(description(state), text);
        // Busy states hold even values and settled ones odd values: unloading is 0 and unloaded 1,
        // loading 2 and loaded 3. A new state has to keep this alternation.
        EXPECT_EQ(isBusy(state), int(state) % 2 == 0) << text;
        std::ostringstream out;
        out << state;
        EXPECT_EQ(out.str(), text);
    }
    // Pins the last value, so a state inserted anywhere before it shows up here.
    EXPECT_EQ(int(ModelState::downloaded), 7);
}

namespace {

// Writes the nested layout of a package, in which the model itself is a file deep inside. The
// stream is a temporary, so the file is closed by the end of the statement and can be looked up
// right away.
void makePackage(const fs::path& folder, const std::string& name) {
    const fs::path spec = folder / (name + ".mlpackage") / "Data/com.apple.CoreML/model.mlmodel";
    fs::create_directories(spec.parent_path());
    std::ofstream(spec) << "spec";
}

} // namespace

TEST(ModelUtilities, FindsAModelByName) {
    const fs::path both = testsupport::scratchFolder("both");
    fs::create_directories(both / "AudioEncoder.mlmodelc");
    makePackage(both, "AudioEncoder");
    // With both forms present the compiled folder wins.
    EXPECT_EQ(ModelUtilities::detectModelURL(both, "AudioEncoder"), both / "AudioEncoder.mlmodelc");

    const fs::path packageOnly = testsupport::scratchFolder("package");
    makePackage(packageOnly, "AudioEncoder");
    // For a package the answer is the specification file inside it, not the package folder.
    EXPECT_EQ(detectModelURL(packageOnly, "AudioEncoder"), packageOnly / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel");

    const fs::path neither = testsupport::scratchFolder("neither");
    // When nothing is found the compiled path is returned anyway, so a caller cannot take a
    // returned path as proof that the model exists. The same holds if the folder itself is absent.
    EXPECT_EQ(ModelUtilities::detectModelURL(neither, "AudioEncoder"), neither / "AudioEncoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(neither / "absent", "TextDecoder"), neither / "absent" / "TextDecoder.mlmodelc");
}

TEST(ModelUtilities, FindsAModelRecursively) {
    const fs::path root = testsupport::scratchFolder();
    const fs::path deep = root / "openai_whisper-tiny" / "stages" / "TextDecoder.mlmodelc";
    fs::create_directories(deep);
    // Differs from the wanted name only in case and must not be taken for it.
    fs::create_directories(root / "other" / "textdecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "TextDecoder", true), deep);
    // Without recursion the nested model stays unseen, and the answer is the path directly under
    // root, which does not exist yet.
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "TextDecoder", false), root / "TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "MelSpectrogram", true), root / "MelSpectrogram.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root / "absent", "TextDecoder", true), root / "absent" / "TextDecoder.mlmodelc");
    // Once a direct child exists it takes precedence over the nested match, even in a recursive
    // search.
    fs::create_directories(root / "TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root, "TextDecoder", true), root / "TextDecoder.mlmodelc");
}

TEST(ModelUtilities, FindsAnyModelInAFolderPreferringCompiledOnes) {
    const fs::path root = testsupport::scratchFolder();
    // Without a name there is no path to fall back on, so an empty or absent folder gives an empty
    // result.
    EXPECT_FALSE(ModelUtilities::detectModelURL(root));
    EXPECT_FALSE(ModelUtilities::detectModelURL(root / "absent"));
    makePackage(root, "A");
    EXPECT_EQ(ModelUtilities::detectModelURL(root), root / "A.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    // The extension is compared with case, so this folder does not count as compiled and the
    // package remains the answer.
    fs::create_directories(root / "X.MLMODELC");
    EXPECT_EQ(ModelUtilities::detectModelURL(root), root / "A.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    fs::create_directories(root / "B.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(root), root / "B.mlmodelc");
}

TEST(ModelUtilities, DimensionReadersAnswerFromTheDescription) {
    testsupport::ScriptedStageKind kind;
    const fs::path folder = testsupport::writeFixtureModel(
        testsupport::scratchFolder() / "TextDecoder.mlmodelc", "Scripted",
        {{"encoder_output_embeds", MLMultiArrayDataType::float16, {1, 384, 1, 1500}},
         {"task_name", MLMultiArrayDataType::float16, {}, false, platform::ml::MLFeatureType::string}},
        {{"logits", MLMultiArrayDataType::float16, {1, 1, 51865}}});
    const auto model = platform::ml::MLModel::load(folder);
    EXPECT_EQ(ModelUtilities::getModelInputDimension(model, "encoder_output_embeds", 1), 384);
    EXPECT_EQ(ModelUtilities::getModelInputDimension(model, "encoder_output_embeds", 3), 1500);
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(model, "logits", 2), 51865);
    // The "Dimention" spellings are separate entry points and must give the same answers as the
    // other two.
    EXPECT_EQ(ModelUtilities::getModelOutputDimention(model, "logits", 2), 51865);
    EXPECT_EQ(ModelUtilities::getModelInputDimention(model, "encoder_output_embeds", 1), 384);
    EXPECT_FALSE(ModelUtilities::getModelOutputDimension(model, "alignment_heads_weights", 0));
    EXPECT_FALSE(ModelUtilities::getModelOutputDimension(model, "encoder_output_embeds", 1)); // an input, not an output
    // A string feature has no array shape, so there is no dimension to report.
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(model, "task_name", 0));
    // The input has four dimensions, so 3 is the last valid index. Index 4 and the negative index
    // give an empty result instead of reading outside the shape or wrapping round.
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(model, "encoder_output_embeds", 4));
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(model, "encoder_output_embeds", -1));
    // A null model pointer is accepted and also gives an empty result.
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(std::shared_ptr<platform::ml::MLModel>(), "encoder_output_embeds", 1));
}
