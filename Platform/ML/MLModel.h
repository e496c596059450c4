#pragma once
// A loaded stage model: its description and the stage that predicts.
//
// `load` reads a ".mlmodelc" folder (Platform/ML/README.md), builds the stage of its kind through
// the StageRegistry and returns an immutable model that any number of threads may predict with.
// Every compute-unit setting runs on the CPU here; the setting is kept in `configuration()`.
#include "Platform/ML/MLFeature.h"

#include <filesystem>
#include <future>
#include <memory>
#include <stop_token>

namespace platform::ml {

class Stage;
class StageRegistry;
struct StageDescription;

enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    friend bool operator==(const MLModelConfiguration&, const MLModelConfiguration&) = default;
};

struct MLPredictionOptions {};

class MLModel : public std::enable_shared_from_this<MLModel> {
public:
    // Throws MLModelError naming the file at fault: no folder, a missing or malformed model.json,
    // an unknown stage kind, a missing, malformed or truncated weight file, or a tensor or dimension
    // the kind needs and does not find.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& url, const MLModelConfiguration& configuration = {});
    static std::shared_ptr<MLModel> load(const std::filesystem::path& url, const MLModelConfiguration& configuration,
                                         const StageRegistry& registry);
    // The same load on the shared worker pool.
    static std::future<std::shared_ptr<MLModel>> loadAsync(std::filesystem::path url, MLModelConfiguration configuration = {});
    // A model around a stage built in memory (tests, tools).
    static std::shared_ptr<MLModel> make(StageDescription description, std::unique_ptr<Stage> stage, MLModelConfiguration configuration = {});

    ~MLModel();
    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    const MLModelDescription& modelDescription() const;
    const StageDescription& stageDescription() const;
    const MLModelConfiguration& configuration() const { return configuration_; }

    // Checks `stop` (throwing platform::dispatch::CancellationError), checks the inputs against the
    // description (present, multi-array of the declared shape; other element types are converted),
    // runs the stage and checks its outputs. Errors are MLModelError naming the model and feature.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, const MLPredictionOptions& options = {},
                                                  std::stop_token stop = {}) const;
    // The same prediction on the shared worker pool; the model and input stay alive until it ends.
    std::future<std::shared_ptr<MLFeatureProvider>> predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                    MLPredictionOptions options = {}, std::stop_token stop = {}) const;

private:
    MLModel(std::unique_ptr<StageDescription> description, std::unique_ptr<Stage> stage, MLModelConfiguration configuration);
    std::string label() const;

    std::unique_ptr<StageDescription> description_;
    std::unique_ptr<Stage> stage_;
    MLModelConfiguration configuration_;
};

} // namespace platform::ml
