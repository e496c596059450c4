#pragma once
// Reading a tensor's contents as plain lists or as a multi-array.
//
// The `to...` forms are the engine's "asynchronous" conversions; the `as...` forms are the blocking
// ones for synchronous callers. A tensor here always holds its contents, so both read them at once
// on the calling thread; there is no task to wait for and no thread that could be starved.
// A scalar type a conversion does not serve throws platform::ml::MLModelError
// "Unsupported scalar type: <name>".
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/MLTensor.h"

#include <cstdint>
#include <vector>

namespace quarnel {

// The 32-bit integer scalars widened to 64 bits (int64 tensors pass through).
std::vector<int64_t> toIntArray(const platform::ml::MLTensor& tensor);
// int32, float32 and float16 scalars as single precision.
std::vector<float> toFloatArray(const platform::ml::MLTensor& tensor);
// A multi-array of the same shape and element type (int32, float32, float16) holding a copy.
platform::ml::MLMultiArray toMLMultiArray(const platform::ml::MLTensor& tensor);

std::vector<int64_t> asIntArray(const platform::ml::MLTensor& tensor);
std::vector<float> asFloatArray(const platform::ml::MLTensor& tensor);
platform::ml::MLMultiArray asMLMultiArray(const platform::ml::MLTensor& tensor);

} // namespace quarnel
