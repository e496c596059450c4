#pragma once
// The support library's operations on the ML layer's types: prediction on the calling worker,
// multi-arrays made with an initial value (half precision on a pixel buffer), 32-bit integer arrays
// from integer lists, element addressing and filling, and compute-unit names.
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace quarnel {

class MLMultiArrayCreationError : public std::runtime_error {
public:
    enum class Kind { pixelBufferFailed };
    static MLMultiArrayCreationError pixelBufferFailed() { return MLMultiArrayCreationError(); }
    Kind kind() const { return Kind::pixelBufferFailed; }
    std::string errorDescription() const { return what(); }
    friend bool operator==(const MLMultiArrayCreationError&, const MLMultiArrayCreationError&) { return true; }

private:
    MLMultiArrayCreationError() : std::runtime_error("Failed to create IOSurface-backed pixel buffer for MLMultiArray") {}
};

// One prediction of a loaded model, run on the calling thread (call it from a worker). Checks the
// stop token first; the model's errors pass through unchanged.
std::shared_ptr<platform::ml::MLFeatureProvider> asyncPrediction(const platform::ml::MLModel& model,
                                                                 const platform::ml::MLFeatureProvider& input,
                                                                 const platform::ml::MLPredictionOptions& options = {},
                                                                 std::stop_token stop = {});

// The pixel buffer a half-precision array of this shape sits on: the last dimension wide, the
// product of the others high. Absent for an empty shape or a buffer that cannot be made.
std::optional<platform::ml::PixelBuffer> pixelBuffer(std::span<const int64_t> shape);

namespace detail {
platform::ml::MLMultiArray makeUnfilledMLMultiArray(const platform::ml::MLShape& shape, platform::ml::MLMultiArrayDataType dataType);
} // namespace detail

// A multi-array of the shape and element type with every element set to `initialValue` when the
// value's type is the element type exactly (Float16, float, double, int32_t); any other value type
// leaves the elements zero. Half-precision arrays sit on a pixel buffer; when it cannot be made
// (for example for an empty shape) this throws MLMultiArrayCreationError. Other failures throw
// platform::ml::MLModelError.
template <typename T>
platform::ml::MLMultiArray makeMLMultiArray(const platform::ml::MLShape& shape, platform::ml::MLMultiArrayDataType dataType, const T& initialValue) {
    platform::ml::MLMultiArray array = detail::makeUnfilledMLMultiArray(shape, dataType);
    if constexpr (platform::ml::dataTypeOf<T>().has_value()) {
        if (platform::ml::dataTypeOf<T>() == dataType) {
            T* data = array.data<T>();
            const auto& strides = array.strides();
            if (array.isContiguous()) {
                std::fill(data, data + array.count(), initialValue);
            } else {
                // Padded rows: fill row by row so every element holds the value.
                const int64_t width = shape.back();
                const int64_t rowStride = strides.size() > 1 ? strides[strides.size() - 2] : width;
                for (int64_t row = 0; row < array.count() / std::max<int64_t>(width, 1); ++row) {
                    std::fill(data + row * rowStride, data + row * rowStride + width, initialValue);
                }
            }
        }
    }
    return array;
}

// A 32-bit integer array of shape [1, ..., 1, values.size()] with `dims` entries, holding the values
// in order. Throws std::out_of_range for a dimension count below 1 or a value outside the 32-bit
// signed range (nothing is narrowed silently).
platform::ml::MLMultiArray multiArrayFrom(std::span<const int64_t> values, int dims);
template <std::integral I>
platform::ml::MLMultiArray multiArrayFrom(const std::vector<I>& values, int dims) {
    std::vector<int64_t> wide;
    wide.reserve(values.size());
    for (I v : values) {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(int64_t)) {
            if (v > uint64_t(std::numeric_limits<int64_t>::max())) {
                throw std::out_of_range("Value " + std::to_string(v) + " does not fit a 32-bit integer");
            }
        }
        wide.push_back(int64_t(v));
    }
    return multiArrayFrom(std::span<const int64_t>(wide), dims);
}

// Sum of index[i] × strides[i] over the positions both lists have (the array's own strides when
// none are given): an element offset, not a byte offset.
int64_t linearOffset(const platform::ml::MLMultiArray& array, std::span<const int64_t> index,
                     std::optional<std::span<const int64_t>> strides = std::nullopt);
int64_t linearOffset(const platform::ml::MLMultiArray& array, std::initializer_list<int64_t> index);
int64_t linearOffset(const platform::ml::MLMultiArray& array, std::initializer_list<int64_t> index, std::initializer_list<int64_t> strides);

namespace detail {
// Throws std::invalid_argument when the value type is not the element type, std::out_of_range when
// an index vector does not lie inside the shape.
void checkFill(const platform::ml::MLMultiArray& array, std::optional<platform::ml::MLMultiArrayDataType> valueType,
               std::span<const std::vector<int64_t>> indexes);
} // namespace detail

// Stores `value` at every index vector. All index vectors are checked before anything is written.
template <typename T>
void fill(platform::ml::MLMultiArray& array, std::span<const std::vector<int64_t>> indexes, T value) {
    detail::checkFill(array, platform::ml::dataTypeOf<T>(), indexes);
    T* data = static_cast<T*>(array.dataPointer());
    const auto& strides = array.strides();
    for (const auto& index : indexes) {
        int64_t offset = 0;
        for (size_t i = 0; i < index.size(); ++i) offset += index[i] * strides[i];
        data[offset] = value;
    }
}
template <typename T>
void fill(platform::ml::MLMultiArray& array, const std::vector<std::vector<int64_t>>& indexes, T value) {
    fill(array, std::span<const std::vector<int64_t>>(indexes), value);
}

// Stores `value` at positions [begin, end) of the last dimension of a half-precision [1, 1, n] array.
// Throws std::invalid_argument for another shape or element type, std::out_of_range for a range
// outside 0 ..< n.
void fillLastDimension(platform::ml::MLMultiArray& array, int64_t begin, int64_t end, platform::ml::Float16 value);

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for any other value.
std::string description(platform::ml::MLComputeUnits units);
// "CPU", "GPU", "All", "Neural Engine"; "Unknown" for any other value.
std::string displayName(platform::ml::MLComputeUnits units);

// Loadable models. Nothing in the engine adopts it; the stage models use WhisperMLModel.
class MLModelLoading {
public:
    virtual ~MLModelLoading() = default;
    virtual std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& url, platform::ml::MLComputeUnits computeUnits,
                                                             bool prewarmMode) = 0;
    // Loads without prewarming.
    std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& url, platform::ml::MLComputeUnits computeUnits) {
        return loadModel(url, computeUnits, false);
    }
};

} // namespace quarnel
