/*
 * Puts a factory for a test-controlled stage into the shared registry and builds the model folders
 * that such a stage can be loaded from. The kind object, the factory and the stages it makes all
 * work on one shared state: tests set a script, a load failure or required tensors there, and
 * loads and predictions read them and leave their counts. The remaining functions turn short
 * feature lists into a stage description, write it to disk and supply an empty folder for the
 * running test.
 */
#include "ScriptedStage.h"

#include "Platform/ML/MLError.h"

#include <gtest/gtest.h>

#include <mutex>

#include <unistd.h>

namespace testsupport {

using namespace platform::ml;

// Held by shared_ptr in the kind object, the factory and each stage, so a stage that outlives its
// ScriptedStageKind still has valid state. Every field is read and written under mutex.
struct ScriptedStageKind::State {
    mutable std::mutex mutex;
    Script script;
    std::optional<std::string> loadFailure;
    std::vector<std::pair<std::string, MLShape>> requiredTensors;
    int loads = 0;
    int predictions = 0;
    std::optional<MLModelConfiguration> lastConfiguration;
};

namespace {

class ScriptedStage : public Stage {
public:
    ScriptedStage(std::shared_ptr<ScriptedStageKind::State> state, StageDescription description)
        : state_(std::move(state)), description_(std::move(description)) {}

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token) const override;

private:
    std::shared_ptr<ScriptedStageKind::State> state_;
    StageDescription description_;
};

} // namespace

std::shared_ptr<MLFeatureProvider> ScriptedStage::predict(const MLFeatureProvider& input, std::stop_token) const {
    // The script is copied under the lock and run after its release, so it may call back into the
    // ScriptedStageKind, for example predictions(), without deadlock. The call is counted first,
    // so a script that throws counts as well.
    ScriptedStageKind::Script script;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->predictions;
        script = state_->script;
    }
    if (script) return std::make_shared<MLDictionaryFeatureProvider>(script(input, description_));
    const double fill = double(description_.optionalDimension("fill").value_or(0));
    std::map<std::string, MLFeatureValue> outputs;
    for (const auto& [name, feature] : description_.modelDescription.outputDescriptionsByName) {
        // An output without an array constraint has no shape to fill and is left out of the
        // result.
        if (!feature.multiArrayConstraint) continue;
        MLMultiArray array(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType);
        for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, fill);
        outputs.emplace(name, MLFeatureValue(array));
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

ScriptedStageKind::ScriptedStageKind(std::string kind) : kind_(std::move(kind)), state_(std::make_shared<State>()) {
    auto& registry = StageRegistry::shared();
    // Must be read before registerKind puts the new factory in its place, as the destructor
    // restores from it.
    previous_ = registry.factory(kind_);
    // Captures the state and not this, so a copy of the factory stays usable after the kind object
    // is gone.
    registry.registerKind(kind_, [state = state_](const StageDescription& description, std::shared_ptr<const WeightSet> weights,
                                                  const MLModelConfiguration& configuration) -> std::unique_ptr<Stage> {
        std::vector<std::pair<std::string, MLShape>> required;
        {
            std::lock_guard lock(state->mutex);
            // Checked before anything else: a load told to fail asks for no tensors and is not
            // counted.
            if (state->loadFailure) throw MLModelError(*state->loadFailure);
            required = state->requiredTensors;
        }
        // Runs on a copy of the list with the lock released. If a request throws, the load ends
        // here, and neither loads nor lastConfiguration changes.
        for (const auto& [name, shape] : required) weights->tensor(name, shape);
        std::lock_guard lock(state->mutex);
        ++state->loads;
        state->lastConfiguration = configuration;
        return std::make_unique<ScriptedStage>(state, description);
    });
}

ScriptedStageKind::~ScriptedStageKind() {
    // Restoring the earlier factory lets objects of the same kind name nest, as long as they are
    // destroyed in reverse order of creation.
    auto& registry = StageRegistry::shared();
    if (previous_) registry.registerKind(kind_, *previous_);
    else registry.unregisterKind(kind_);
}

void ScriptedStageKind::setScript(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(script);
}

void ScriptedStageKind::failLoads(std::optional<std::string> message) {
    std::lock_guard lock(state_->mutex);
    state_->loadFailure = std::move(message);
}

void ScriptedStageKind::requireTensor(std::string name, MLShape shape) {
    std::lock_guard lock(state_->mutex);
    state_->requiredTensors.emplace_back(std::move(name), std::move(shape));
}

int ScriptedStageKind::loads() const {
    std::lock_guard lock(state_->mutex);
    return state_->loads;
}

int ScriptedStageKind::predictions() const {
    std::lock_guard lock(state_->mutex);
    return state_->predictions;
}

std::optional<MLModelConfiguration> ScriptedStageKind::lastConfiguration() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastConfiguration;
}

StageDescription fixtureDescription(const std::string& kind, const std::vector<FixtureFeature>& inputs, const std::vector<FixtureFeature>& outputs,
                                    std::map<std::string, std::vector<int64_t>> dimensions) {
    StageDescription description;
    description.kind = kind;
    description.dimensions = std::move(dimensions);
    auto add = [](std::map<std::string, MLFeatureDescription>& into, const FixtureFeature& f) {
        MLFeatureDescription feature;
        feature.name = f.name;
        feature.type = f.type;
        feature.isOptional = f.optional;
        if (f.type == MLFeatureType::multiArray) feature.multiArrayConstraint = MLMultiArrayConstraint{f.shape, f.dataType};
        // emplace keeps the first entry, so a later feature with the same name in the same list is
        // ignored.
        into.emplace(f.name, std::move(feature));
    };
    for (const auto& f : inputs) add(description.modelDescription.inputDescriptionsByName, f);
    for (const auto& f : outputs) add(description.modelDescription.outputDescriptionsByName, f);
    return description;
}

std::filesystem::path writeFixtureModel(const std::filesystem::path& folder, const std::string& kind, const std::vector<FixtureFeature>& inputs,
                                        const std::vector<FixtureFeature>& outputs, std::map<std::string, std::vector<int64_t>> dimensions,
                                        const std::vector<TensorData>& tensors) {
    writeStageFolder(folder, fixtureDescription(kind, inputs, outputs, std::move(dimensions)), tensors);
    return folder;
}

// Test Case of suite Suite with name "a" gets the leaf Suite.Case.a. Asking again for the same
// name within that test empties the folder and returns the same path, so two folders in use
// together need different names.
std::filesystem::path scratchFolder(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    if (!name.empty()) leaf += "." + name;
    // One root per process, removed when the test program ends.
    struct Root {
        std::filesystem::path path =
            std::filesystem::path(::testing::TempDir()) / ("murmelo-tests-" + std::to_string(::getpid()));
        ~Root() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Root root;
    auto folder = root.path / leaf;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace testsupport
