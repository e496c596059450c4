/*
 * Copies a tensor's scalars out as 64-bit integers, floats or a multi-array. Each conversion
 * switches on the scalar type, because shapedArray needs the matching C++ type at compile time,
 * and types without a case end in the shared unsupported helper. The as... functions forward to
 * the to... functions, so a type added to one form is served by both.
 */
#include "QuarnelCore/MLTensorExtensions.h"

#include "Platform/ML/MLError.h"

namespace quarnel {

using platform::ml::MLTensor;
using platform::ml::MLTensorScalarType;

namespace {

// Being noreturn lets the default branches below end without a return value.
[[noreturn]] void unsupported(const MLTensor& tensor) {
    throw platform::ml::MLModelError(std::string("Unsupported scalar type: ") + platform::ml::scalarTypeName(tensor.scalarType()));
}

} // namespace

std::vector<int64_t> toIntArray(const MLTensor& tensor) {
    switch (tensor.scalarType()) {
    case MLTensorScalarType::int32: {
        const auto scalars = tensor.shapedArray<int32_t>().scalars();
        // The iterator range widens each element; the two vector types do not convert to each
        // other directly.
        return std::vector<int64_t>(scalars.begin(), scalars.end());
    }
    case MLTensorScalarType::int64: return tensor.shapedArray<int64_t>().scalars();
    default: unsupported(tensor);
    }
}

std::vector<float> toFloatArray(const MLTensor& tensor) {
    switch (tensor.scalarType()) {
    case MLTensorScalarType::int32: {
        const auto scalars = tensor.shapedArray<int32_t>().scalars();
        std::vector<float> result;
        result.reserve(scalars.size());
        // Float holds integers exactly only up to 2^24 in magnitude; 16777217 becomes 16777216.
        for (int32_t v : scalars) result.push_back(float(v));
        return result;
    }
    case MLTensorScalarType::float32: return tensor.shapedArray<float>().scalars();
    case MLTensorScalarType::float16: {
        const auto scalars = tensor.shapedArray<platform::ml::Float16>().scalars();
        // Sized rather than reserved, because widen writes straight through the data pointer.
        std::vector<float> result(scalars.size());
        platform::ml::widen(scalars.data(), result.data(), scalars.size());
        return result;
    }
    default: unsupported(tensor);
    }
}

platform::ml::MLMultiArray toMLMultiArray(const MLTensor& tensor) {
    switch (tensor.scalarType()) {
    case MLTensorScalarType::int32: return platform::ml::makeMultiArray(tensor.shapedArray<int32_t>());
    case MLTensorScalarType::float32: return platform::ml::makeMultiArray(tensor.shapedArray<float>());
    case MLTensorScalarType::float16: return platform::ml::makeMultiArray(tensor.shapedArray<platform::ml::Float16>());
    // An int64 tensor lands here as well, although toIntArray accepts one.
    default: unsupported(tensor);
    }
}

std::vector<int64_t> asIntArray(const MLTensor& tensor) { return toIntArray(tensor); }
std::vector<float> asFloatArray(const MLTensor& tensor) { return toFloatArray(tensor); }
platform::ml::MLMultiArray asMLMultiArray(const MLTensor& tensor) { return toMLMultiArray(tensor); }

} // namespace quarnel
