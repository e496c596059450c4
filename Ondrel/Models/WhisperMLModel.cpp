/*
 * Keeps one shared model pointer behind a mutex and sends loading, prewarming and unloading
 * through the virtual setModel, so an override sees each change. The state is derived from the
 * pointer and not stored separately.
 */
#include "Ondrel/Models/WhisperMLModel.h"

#include "Platform/ML/MLModel.h"

#include <future>
#include <utility>

namespace ondrel {

WhisperMLModel::~WhisperMLModel() = default;

std::shared_ptr<platform::ml::MLModel> WhisperMLModel::model() const {
    std::lock_guard lock(modelLock_);
    return model_;
}

void WhisperMLModel::setModel(std::shared_ptr<platform::ml::MLModel> model) {
    std::shared_ptr<platform::ml::MLModel> previous;
    {
        std::lock_guard lock(modelLock_);
        previous = std::exchange(model_, std::move(model));
    }
}

void WhisperMLModel::loadModel(const std::filesystem::path& url, platform::ml::MLComputeUnits computeUnits, bool prewarmMode) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // A thread of its own rather than the shared pool: the caller may itself be a pool worker.
    auto load = std::async(std::launch::async, [url, configuration] { return platform::ml::MLModel::load(url, configuration); });
    // Rethrows an error of the loading thread here, before setModel is reached.
    auto loaded = load.get();
    // Prewarming also drops a model held from before, then releases the one just loaded.
    if (prewarmMode) {
        setModel(nullptr);
        loaded.reset();
    } else {
        setModel(std::move(loaded));
    }
}

void WhisperMLModel::unloadModel() { setModel(nullptr); }

ModelState WhisperMLModel::modelState() const { return model() ? ModelState::loaded : ModelState::unloaded; }

} // namespace ondrel
