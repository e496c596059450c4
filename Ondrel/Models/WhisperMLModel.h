#pragma once
// What the four stage objects share for holding, loading, prewarming and unloading their model.
//
// A stage holds at most one loaded model. Loading runs on a thread of its own and the caller waits
// for it to end (there is no stop: a load always runs to its end). A failed load leaves the held
// model as it was. Not guarded against concurrent loads of one stage: its owner loads, prewarms and
// unloads the stages one after another.
//
// The held model is behind a lock: predictions on other threads may read it while it is replaced
// or unloaded, and each keeps the model it read until it ends. A replaced model is released
// after the lock is let go, so its teardown never holds up a reader.
#include "Ondrel/Core/ModelState.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace platform::ml {
class MLModel;
enum class MLComputeUnits : int;
} // namespace platform::ml

namespace ondrel {

class WhisperMLModel {
public:
    virtual ~WhisperMLModel();

    // The loaded model, or null. Adopters that need to see writes override setModel.
    virtual std::shared_ptr<platform::ml::MLModel> model() const;
    virtual void setModel(std::shared_ptr<platform::ml::MLModel> model);

    // Loads the model at `url` (a compiled ".mlmodelc" folder) with a fresh configuration carrying
    // only `computeUnits`. Without `prewarmMode` the stage then holds the new model; with it the
    // stage ends without a model (the load was only to prepare it). Errors pass through unchanged.
    virtual void loadModel(const std::filesystem::path& url, platform::ml::MLComputeUnits computeUnits, bool prewarmMode);
    virtual void unloadModel();

    // loaded while a model is held, otherwise unloaded.
    ModelState modelState() const;

protected:
    WhisperMLModel() = default;

private:
    mutable std::mutex modelLock_;
    std::shared_ptr<platform::ml::MLModel> model_;
};

} // namespace ondrel
