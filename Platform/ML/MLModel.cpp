/*
 * Turns a model folder or an in-memory stage into an `MLModel` and runs checked predictions on it.
 * `load` reads the description, finds the stage factory for its kind, reads the weights and builds
 * the stage, in that order, since each step needs the one before. `prediction` filters and
 * converts the inputs by the description, hands them to the stage, then holds the outputs to the
 * same description. The async forms run the same code on the shared worker pool.
 */
#include "Platform/ML/MLModel.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

} // namespace

// The description stays on the heap, so moving its pointer in here leaves its address unchanged
// for a stage built from it. `stage_` is declared after `description_` and is therefore destroyed
// first.
MLModel::MLModel(std::unique_ptr<StageDescription> description, std::unique_ptr<Stage> stage, MLModelConfiguration configuration)
    : description_(std::move(description)), stage_(std::move(stage)), configuration_(configuration) {}

// Defaulted here because `Stage` and `StageDescription` are only forward declared in the header,
// and `unique_ptr` needs complete types to delete them.
MLModel::~MLModel() = default;

std::shared_ptr<MLModel> MLModel::load(const fs::path& url, const MLModelConfiguration& configuration) {
    return load(url, configuration, StageRegistry::shared());
}

std::shared_ptr<MLModel> MLModel::load(const fs::path& url, const MLModelConfiguration& configuration, const StageRegistry& registry) {
    auto description = std::make_unique<StageDescription>(readStageDescription(url));
    auto factory = registry.factory(description->kind);
    // Tested before the weights are read, so an unknown kind fails without loading a weight file.
    if (!factory) throw MLModelError(description->descriptionPath().string() + ": unknown stage kind " + inQuotes(description->kind));
    // A description that names no weight file gives the factory an empty `WeightSet`, not a null
    // pointer.
    std::shared_ptr<const WeightSet> weights =
        description->weightsFile.empty() ? std::make_shared<const WeightSet>() : WeightSet::read(url / description->weightsFile);
    std::unique_ptr<Stage> stage;
    // Handlers are tried in order: an `MLModelError` leaves unchanged, while other standard
    // exceptions are wrapped with the folder and stage kind.
    try {
        stage = (*factory)(*description, weights, configuration);
    } catch (const MLModelError&) {
        throw;
    } catch (const std::exception& e) {
        throw MLModelError(url.string() + ": cannot build the " + description->kind + " stage: " + e.what());
    }
    if (!stage) throw MLModelError(url.string() + ": the " + description->kind + " stage kind built no stage");
    // The constructor is private, out of reach of `make_shared`. Ownership by a `shared_ptr` is
    // what lets `predictionAsync` call `shared_from_this`.
    return std::shared_ptr<MLModel>(new MLModel(std::move(description), std::move(stage), configuration));
}

std::future<std::shared_ptr<MLModel>> MLModel::loadAsync(fs::path url, MLModelConfiguration configuration) {
    // The task owns its path and configuration, so the caller's objects may go away before it
    // runs.
    return platform::dispatch::WorkerPool::shared().submit([url = std::move(url), configuration] { return load(url, configuration); });
}

std::shared_ptr<MLModel> MLModel::make(StageDescription description, std::unique_ptr<Stage> stage, MLModelConfiguration configuration) {
    if (!stage) throw MLModelError("A model needs a stage");
    return std::shared_ptr<MLModel>(
        new MLModel(std::make_unique<StageDescription>(std::move(description)), std::move(stage), configuration));
}

const MLModelDescription& MLModel::modelDescription() const { return description_->modelDescription; }

const StageDescription& MLModel::stageDescription() const { return *description_; }

std::string MLModel::label() const {
    // Kind "encoder" in folder /models/a gives: Model "encoder" at /models/a. An empty folder
    // leaves out the "at" part.
    std::string text = "Model " + inQuotes(description_->kind);
    if (!description_->folder.empty()) text += " at " + description_->folder.string();
    return text;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions&, std::stop_token stop) const {
    // Comes before the input checks, so a call already cancelled reports cancellation even when
    // its inputs are wrong. Later cancellation is up to the stage, which gets the same token.
    platform::dispatch::checkCancellation(stop);
    // Holds only features the description names; extra inputs are ignored and do not reach the
    // stage.
    std::map<std::string, MLFeatureValue> checked;
    for (const auto& [name, feature] : description_->modelDescription.inputDescriptionsByName) {
        auto value = input.featureValue(name);
        if (!value || value->type() == MLFeatureType::invalid) {
            // The optional feature stays absent from the stage's input, with no default put in its
            // place.
            if (feature.isOptional) continue;
            throw MLModelError(label() + ": missing input feature " + inQuotes(name));
        }
        if (feature.type != MLFeatureType::multiArray) {
            if (value->type() != feature.type) {
                throw MLModelError(label() + ": input feature " + inQuotes(name) + " is " + featureTypeName(value->type()) + ", expected " +
                                   featureTypeName(feature.type));
            }
            checked.emplace(name, *value);
            continue;
        }
        auto array = value->multiArrayValue();
        if (!array) {
            throw MLModelError(label() + ": input feature " + inQuotes(name) + " is " + featureTypeName(value->type()) + ", expected a multi-array");
        }
        const auto& constraint = *feature.multiArrayConstraint;
        // Shapes must match exactly: [80, 3000] is refused where [1, 80, 3000] is declared,
        // although both hold 240000 elements.
        if (array->shape() != constraint.shape) {
            throw MLModelError(label() + ": input feature " + inQuotes(name) + " has shape " + shapeText(array->shape()) + ", expected " +
                               shapeText(constraint.shape));
        }
        // Conversion makes a new contiguous array. Without it the value is a handle on the
        // caller's elements, with whatever strides they have.
        if (array->dataType() != constraint.dataType) array = array->converted(constraint.dataType);
        checked.emplace(name, MLFeatureValue(*array));
    }
    MLDictionaryFeatureProvider stageInput(std::move(checked));
    auto output = stage_->predict(stageInput, stop);
    if (!output) throw MLModelError(label() + ": the stage returned no outputs");
    for (const auto& [name, feature] : description_->modelDescription.outputDescriptionsByName) {
        auto value = output->featureValue(name);
        if (!value) {
            if (feature.isOptional) continue;
            throw MLModelError(label() + ": missing output feature " + inQuotes(name));
        }
        // Outputs are not converted as inputs are: another element type or shape is an error.
        // Outputs the description does not name pass through unchecked.
        if (value->type() != feature.type) {
            throw MLModelError(label() + ": output feature " + inQuotes(name) + " is " + featureTypeName(value->type()) + ", expected " +
                               featureTypeName(feature.type));
        }
        if (feature.multiArrayConstraint) {
            auto array = value->multiArrayValue();
            if (array->shape() != feature.multiArrayConstraint->shape || array->dataType() != feature.multiArrayConstraint->dataType) {
                throw MLModelError(label() + ": output feature " + inQuotes(name) + " is " + dataTypeName(array->dataType()) + " " +
                                   shapeText(array->shape()) + ", expected " + dataTypeName(feature.multiArrayConstraint->dataType) + " " +
                                   shapeText(feature.multiArrayConstraint->shape));
            }
        }
    }
    return output;
}

std::future<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                         MLPredictionOptions options, std::stop_token stop) const {
    // Keeps the model alive until the task ends. `input` is dereferenced in the task, so it must
    // not be null.
    auto self = shared_from_this();
    return platform::dispatch::WorkerPool::shared().submit(
        [self, input = std::move(input), options, stop] { return self->prediction(*input, options, stop); });
}

} // namespace platform::ml
