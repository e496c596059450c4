#pragma once
// A stage kind for tests whose predictions a test scripts, and a writer of fixture model folders.
//
// While a ScriptedStageKind lives, the shared registry runs its kind (default "Scripted") with it;
// the destructor restores whatever was registered under that name before. Without a script, a
// prediction returns every declared output as an array of its declared shape and element type,
// filled with the description's dimension "fill" (0 when absent).
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ScriptedStageKind {
public:
    using Script = std::function<std::map<std::string, platform::ml::MLFeatureValue>(const platform::ml::MLFeatureProvider& input,
                                                                                    const platform::ml::StageDescription& description)>;

    explicit ScriptedStageKind(std::string kind = "Scripted");
    ~ScriptedStageKind();
    ScriptedStageKind(const ScriptedStageKind&) = delete;
    ScriptedStageKind& operator=(const ScriptedStageKind&) = delete;

    const std::string& kind() const { return kind_; }
    void setScript(Script script);
    // Every later load fails with this message (absent: loads succeed again).
    void failLoads(std::optional<std::string> message);
    // Tensors every load asks for by name and shape (checks the weight-file path of the loader).
    void requireTensor(std::string name, platform::ml::MLShape shape);

    int loads() const;
    int predictions() const;
    std::optional<platform::ml::MLModelConfiguration> lastConfiguration() const;

    struct State;

private:
    std::string kind_;
    std::shared_ptr<State> state_;
    std::optional<platform::ml::StageFactory> previous_;
};

struct FixtureFeature {
    std::string name;
    platform::ml::MLMultiArrayDataType dataType = platform::ml::MLMultiArrayDataType::float16;
    platform::ml::MLShape shape;
    bool optional = false;
    platform::ml::MLFeatureType type = platform::ml::MLFeatureType::multiArray;
};

platform::ml::StageDescription fixtureDescription(const std::string& kind, const std::vector<FixtureFeature>& inputs,
                                                  const std::vector<FixtureFeature>& outputs,
                                                  std::map<std::string, std::vector<int64_t>> dimensions = {});

// Writes <folder> as a model folder and returns it.
std::filesystem::path writeFixtureModel(const std::filesystem::path& folder, const std::string& kind, const std::vector<FixtureFeature>& inputs,
                                        const std::vector<FixtureFeature>& outputs, std::map<std::string, std::vector<int64_t>> dimensions = {},
                                        const std::vector<platform::ml::TensorData>& tensors = {});

// A fresh empty folder under the test scratch folder, named after the running test.
std::filesystem::path scratchFolder(const std::string& name = "");

} // namespace testsupport
