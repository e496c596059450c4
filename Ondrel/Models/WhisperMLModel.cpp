#include "Ondrel/Models/WhisperMLModel.h"

#include "Platform/ML/MLModel.h"

#include <future>

namespace ondrel {

WhisperMLModel::~WhisperMLModel() = default;

void WhisperMLModel::loadModel(const std::filesystem::path& url, platform::ml::MLComputeUnits computeUnits, bool prewarmMode) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // A thread of its own rather than the shared pool: the caller may itself be a pool worker.
    auto load = std::async(std::launch::async, [url, configuration] { return platform::ml::MLModel::load(url, configuration); });
    auto loaded = load.get();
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
