#pragma once
// Stage kinds: the networks a model folder can hold, looked up by the folder's "kind".
//
// A stage kind is a factory: from the parsed description (features, dimensions), the weight
// tensors and the load configuration it builds a `Stage`, the object that predicts. `MLModel::load`
// reads the folder, finds the factory of its kind, builds the stage once and keeps it; every
// prediction then goes through `Stage::predict`.
//
// The runtime's kinds ("MelSpectrogram", "AudioEncoder", "TextDecoder",
// "TextDecoderContextPrefill") are registered on the registry's first use by
// `platform::ml::runtime::registerStageKinds(StageRegistry&)`, which the runtime defines in
// Platform/ML/runtime/RegisterStageKinds.cpp (the build calls it when that file exists). Tests may
// register kinds of their own at any time.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::ml {

class MLFeatureProvider;
class WeightSet;
struct MLModelConfiguration;
struct StageDescription;

// One loaded network: immutable once built and shared by every thread that predicts with it;
// keep a run's scratch state per call (or behind your own lock).
class Stage {
public:
    virtual ~Stage() = default;
    // `input` holds every non-optional input of the description as a multi-array of exactly the
    // declared shape and element type (MLModel checks the shapes and converts element types before
    // the call). Return every non-optional output of the description with its declared shape and
    // element type (MLModel checks, and names a missing one in its error). Check `stop` before each
    // expensive step with platform::dispatch::checkCancellation. May run on several threads at once.
    virtual std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token stop) const = 0;
};

// Builds a stage. Throw MLModelError for a model it cannot run (a missing dimension, a missing or
// misshapen tensor: WeightSet::tensor(name, shape) and StageDescription::dimension(name) throw the
// right errors, naming the file). The weights stay valid while the shared pointer is held; keep it
// to read tensors in place.
using StageFactory = std::function<std::unique_ptr<Stage>(const StageDescription& description, std::shared_ptr<const WeightSet> weights,
                                                          const MLModelConfiguration& configuration)>;

class StageRegistry {
public:
    // The process's registry, with the runtime's kinds registered.
    static StageRegistry& shared();

    StageRegistry();
    ~StageRegistry();
    StageRegistry(const StageRegistry&) = delete;
    StageRegistry& operator=(const StageRegistry&) = delete;

    // Replaces an earlier factory of the same kind. Thread-safe.
    void registerKind(const std::string& kind, StageFactory factory);
    void unregisterKind(const std::string& kind);
    std::optional<StageFactory> factory(const std::string& kind) const;
    std::vector<std::string> kinds() const; // sorted

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::ml
