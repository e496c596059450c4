/*
 * Builds multi-arrays, turns index vectors into element offsets and checks arguments before
 * elements are written. The header's templates rest on the two detail functions: makeMLMultiArray
 * gets its storage from makeUnfilledMLMultiArray, and fill runs checkFill before it writes.
 * Half-precision storage goes through pixelBuffer, whose absent result becomes an exception here.
 * No state is kept between calls.
 */
#include "QuarnelCore/MLMultiArrayExtensions.h"

namespace quarnel {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Starts no thread of its own, despite the name. The stop token is handed on to the model's
// prediction call.
std::shared_ptr<platform::ml::MLFeatureProvider> asyncPrediction(const platform::ml::MLModel& model, const platform::ml::MLFeatureProvider& input,
                                                                 const platform::ml::MLPredictionOptions& options, std::stop_token stop) {
    return model.prediction(input, options, stop);
}

std::optional<platform::ml::PixelBuffer> pixelBuffer(std::span<const int64_t> shape) {
    if (shape.empty()) return std::nullopt;
    const int64_t width = shape.back();
    int64_t height = 1;
    // Multiplies every dimension but the last, so [2, 3, 4] gives width 4 and height 6, and a
    // one-dimensional shape keeps height 1. A negative factor or a product beyond 64 bits ends in
    // nullopt.
    for (size_t i = 0; i + 1 < shape.size(); ++i) {
        if (shape[i] < 0 || __builtin_mul_overflow(height, shape[i], &height)) return std::nullopt;
    }
    return platform::ml::PixelBuffer::create(width, height);
}

namespace detail {

MLMultiArray makeUnfilledMLMultiArray(const platform::ml::MLShape& shape, MLMultiArrayDataType dataType) {
    if (dataType == MLMultiArrayDataType::float16) {
        auto buffer = pixelBuffer(shape);
        if (!buffer) throw MLMultiArrayCreationError::pixelBufferFailed();
        return MLMultiArray(*buffer, shape);
    }
    return MLMultiArray(shape, dataType);
}

void checkFill(const MLMultiArray& array, std::optional<MLMultiArrayDataType> valueType, std::span<const std::vector<int64_t>> indexes) {
    // An empty optional differs from every element type, so a value type with no matching element
    // type is rejected here too.
    if (valueType != array.dataType()) {
        throw std::invalid_argument(std::string("fill: a ") + (valueType ? platform::ml::dataTypeName(*valueType) : "non-element") +
                                    " value cannot be stored in " + array.description());
    }
    const auto& shape = array.shape();
    for (const auto& index : indexes) {
        // A wrong number of entries makes this false at once, which keeps the loop from reading
        // past the shape. For shape [2, 3], index [1, 2] passes and [1, 3] does not.
        bool inside = index.size() == shape.size();
        for (size_t i = 0; inside && i < index.size(); ++i) inside = index[i] >= 0 && index[i] < shape[i];
        if (!inside) throw std::out_of_range("fill: index " + platform::ml::shapeText(index) + " is outside " + array.description());
    }
}

} // namespace detail

MLMultiArray multiArrayFrom(std::span<const int64_t> values, int dims) {
    // Must come before the cast to size_t: -1 would turn into a huge length, and 0 would leave no
    // last entry to set.
    if (dims < 1) throw std::out_of_range("A multi-array needs at least one dimension, not " + std::to_string(dims));
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] < std::numeric_limits<int32_t>::min() || values[i] > std::numeric_limits<int32_t>::max()) {
            throw std::out_of_range("Value " + std::to_string(values[i]) + " at position " + std::to_string(i) + " does not fit a 32-bit integer");
        }
    }
    // Three values with dims 3 give the shape [1, 1, 3].
    platform::ml::MLShape shape(size_t(dims), 1);
    shape.back() = int64_t(values.size());
    MLMultiArray array(shape, MLMultiArrayDataType::int32);
    int32_t* data = array.data<int32_t>();
    // Lossless, because the loop above has already refused values outside the 32-bit range.
    for (size_t i = 0; i < values.size(); ++i) data[i] = int32_t(values[i]);
    return array;
}

int64_t linearOffset(const MLMultiArray& array, std::span<const int64_t> index, std::optional<std::span<const int64_t>> strides) {
    const std::span<const int64_t> s = strides ? *strides : std::span<const int64_t>(array.strides());
    int64_t offset = 0;
    // Index [1, 2] with strides [4, 1] gives 1*4 + 2*1 = 6. Surplus entries of the longer list are
    // ignored, and the index is not compared with the shape.
    for (size_t i = 0; i < std::min(index.size(), s.size()); ++i) offset += index[i] * s[i];
    return offset;
}

int64_t linearOffset(const MLMultiArray& array, std::initializer_list<int64_t> index) {
    // Building the span explicitly selects the span overload; passing the list itself would call
    // this function again.
    return linearOffset(array, std::span<const int64_t>(index.begin(), index.size()));
}

int64_t linearOffset(const MLMultiArray& array, std::initializer_list<int64_t> index, std::initializer_list<int64_t> strides) {
    return linearOffset(array, std::span<const int64_t>(index.begin(), index.size()), std::span<const int64_t>(strides.begin(), strides.size()));
}

void fillLastDimension(MLMultiArray& array, int64_t begin, int64_t end, platform::ml::Float16 value) {
    const auto& shape = array.shape();
    // The rank is tested first, so the reads of shape[0] and shape[1] happen only when three
    // entries exist.
    if (shape.size() != 3 || shape[0] != 1 || shape[1] != 1 || array.dataType() != MLMultiArrayDataType::float16) {
        throw std::invalid_argument("fillLastDimension needs a float16 [1, 1, n] array, not " + array.description());
    }
    // An empty range (begin equal to end) passes and writes nothing. With n = 5, the range 3 to 5
    // writes elements 3 and 4.
    if (begin > end || begin < 0 || end > shape[2]) {
        throw std::out_of_range("fillLastDimension: range " + std::to_string(begin) + " ..< " + std::to_string(end) + " is outside " +
                                array.description());
    }
    platform::ml::Float16* data = array.data<platform::ml::Float16>();
    // Both leading indexes are 0 and add nothing to the offset, so the last stride alone places
    // each element.
    const int64_t stride = array.strides()[2];
    for (int64_t i = begin; i < end; ++i) data[i * stride] = value;
}

std::string description(platform::ml::MLComputeUnits units) {
    switch (units) {
    case platform::ml::MLComputeUnits::cpuOnly: return "cpuOnly";
    case platform::ml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case platform::ml::MLComputeUnits::all: return "all";
    case platform::ml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

std::string displayName(platform::ml::MLComputeUnits units) {
    switch (units) {
    // Combined units are named by their accelerator alone, although they include the CPU.
    case platform::ml::MLComputeUnits::cpuOnly: return "CPU";
    case platform::ml::MLComputeUnits::cpuAndGPU: return "GPU";
    case platform::ml::MLComputeUnits::all: return "All";
    case platform::ml::MLComputeUnits::cpuAndNeuralEngine: return "Neural Engine";
    }
    return "Unknown";
}

} // namespace quarnel
