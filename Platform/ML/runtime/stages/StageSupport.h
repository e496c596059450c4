#pragma once
// What the stage kinds share: reading features and weights, and per-run workspaces.
#include "Platform/ML/runtime/kernels/Half.h"
#include "Platform/ML/runtime/kernels/Memory.h"
#include "Platform/ML/runtime/layers/Decoder.h"
#include "Platform/ML/runtime/layers/Encoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml {
class MLFeatureProvider;
class MLMultiArray;
class WeightSet;
struct StageDescription;
} // namespace platform::ml

namespace platform::ml::runtime {

// The named input as a multi-array; MLModelError naming the feature when it is missing or not an array.
MLMultiArray requireArray(const MLFeatureProvider& input, const std::string& name);
// Element 0 of a one-element integer feature.
int64_t scalarInput(const MLFeatureProvider& input, const std::string& name);
// Every element in row-major order as single precision, into `destination` (resized).
void readFloats(const MLMultiArray& array, std::vector<float>& destination);
void readFloats(const MLMultiArray& array, LargeBuffer& destination);

// Weight readers: the tensor must have the given shape; any floating element type is accepted.
std::vector<float> floatTensor(const WeightSet& weights, const std::string& name, std::initializer_list<int64_t> shape);
std::vector<half_bits> halfTensor(const WeightSet& weights, const std::string& name, std::initializer_list<int64_t> shape);
NormWeights normWeights(const WeightSet& weights, const std::string& prefix, int64_t width);
// query, key (no bias) and value of `prefix` stacked into one [3D][D] layer, or only key and value.
LinearWeights stackedFloat(const WeightSet& weights, const std::string& prefix, int64_t width, bool withQuery);
HalfLinearWeights stackedHalf(const WeightSet& weights, const std::string& prefix, int64_t width);
LinearWeights floatLinear(const WeightSet& weights, const std::string& prefix, int64_t outputs, int64_t inputs);
HalfLinearWeights halfLinear(const WeightSet& weights, const std::string& prefix, int64_t outputs, int64_t inputs);

// Per-run state kept between predictions so steady runs allocate nothing: a run takes a free
// workspace (the first one `prefer` accepts, else any, else a new one) and gives it back.
template <typename Workspace>
class WorkspacePool {
public:
    class Lease {
    public:
        Lease(WorkspacePool& pool, std::unique_ptr<Workspace> workspace) : pool_(pool), workspace_(std::move(workspace)) {}
        ~Lease() { pool_.giveBack(std::move(workspace_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Workspace& operator*() const { return *workspace_; }
        Workspace* operator->() const { return workspace_.get(); }

    private:
        WorkspacePool& pool_;
        std::unique_ptr<Workspace> workspace_;
    };

    Lease acquire(const std::function<bool(const Workspace&)>& prefer = {}) {
        std::lock_guard lock(mutex_);
        auto chosen = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (!prefer || prefer(**it)) {
                chosen = it;
                break;
            }
        }
        if (chosen == free_.end() && !free_.empty()) {
            chosen = free_.begin();
        }
        if (chosen == free_.end()) {
            return Lease(*this, std::make_unique<Workspace>());
        }
        std::unique_ptr<Workspace> workspace = std::move(*chosen);
        free_.erase(chosen);
        return Lease(*this, std::move(workspace));
    }

private:
    void giveBack(std::unique_ptr<Workspace> workspace) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(workspace));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Workspace>> free_;
};

} // namespace platform::ml::runtime

namespace platform::ml::runtime {

// The declared shape of a multi-array feature; MLModelError naming the description when absent.
std::vector<int64_t> declaredShape(const StageDescription& description, bool input, const std::string& name);
// The declared element type of an output (float16 or float32) as a new array filled from `values`
// (row-major, count = the shape's product).
MLMultiArray makeOutput(const StageDescription& description, const std::string& name, const float* values);
// MLModelError "<description path>: <problem>".
[[noreturn]] void failDescription(const StageDescription& description, const std::string& problem);
// A scalar dimension within [low, high], or `fallback` when the description has none. Stages take
// every dimension a division, an allocation or a loop depends on through this, so one bad value
// is refused at load, naming the file and the dimension.
int64_t boundedDimension(const StageDescription& description, const std::string& name, int64_t low, int64_t high,
                         std::optional<int64_t> fallback = std::nullopt);
// The weights when the description names a weight file; MLModelError naming the description otherwise.
const WeightSet& requireWeights(const StageDescription& description, const std::shared_ptr<const WeightSet>& weights);

} // namespace platform::ml::runtime
