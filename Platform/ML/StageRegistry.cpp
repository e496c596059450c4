/*
 * Keeps a map from stage kind to factory behind one mutex, which each method holds while it
 * touches the map. The shared registry is created and filled with the built-in kinds on first use.
 */
#include "Platform/ML/StageRegistry.h"

#include <map>
#include <mutex>

namespace platform::ml::runtime {
void registerStageKinds(StageRegistry& registry);
}

namespace platform::ml {

struct StageRegistry::State {
    mutable std::mutex mutex;
    std::map<std::string, StageFactory> factories;
};

StageRegistry::StageRegistry() : state_(std::make_unique<State>()) {}
StageRegistry::~StageRegistry() = default;

StageRegistry& StageRegistry::shared() {
    // Never deleted, so it stays usable during static destruction at exit. registerStageKinds must
    // use its argument: calling shared() there would re-enter this initialization.
    static StageRegistry* registry = [] {
        auto* r = new StageRegistry(); // lives for the whole process
        runtime::registerStageKinds(*r);
        return r;
    }();
    return *registry;
}

void StageRegistry::registerKind(const std::string& kind, StageFactory factory) {
    std::lock_guard lock(state_->mutex);
    // Registering a kind again replaces its factory.
    state_->factories[kind] = std::move(factory);
}

void StageRegistry::unregisterKind(const std::string& kind) {
    std::lock_guard lock(state_->mutex);
    state_->factories.erase(kind);
}

std::optional<StageFactory> StageRegistry::factory(const std::string& kind) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->factories.find(kind);
    if (it == state_->factories.end()) return std::nullopt;
    // Returns a copy, so callers run the factory without the lock.
    return it->second;
}

std::vector<std::string> StageRegistry::kinds() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> result;
    for (const auto& entry : state_->factories) result.push_back(entry.first);
    return result;
}

} // namespace platform::ml
