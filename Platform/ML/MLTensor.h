#pragma once
// A tensor value: shape, scalar type and its elements (shared, immutable). Unlike a multi-array it
// is never written after creation; its contents are read as a shaped array.
#include "Platform/ML/MLShapedArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::ml {

// Scalar types a tensor may hold. The multi-array element types plus wider and narrower integers.
enum class MLTensorScalarType { float16, float32, float64, int32, int64, int8, uint8 };

// The unqualified name of the scalar type: "Float16", "Float", "Double", "Int32", "Int64", "Int8", "UInt8".
const char* scalarTypeName(MLTensorScalarType type);

class MLTensor {
public:
    template <typename T>
    explicit MLTensor(const MLShapedArray<T>& shaped) : MLTensor(shaped.shape(), shaped.scalars()) {}

    template <typename T>
    MLTensor(MLShape shape, const std::vector<T>& scalars);

    const MLShape& shape() const { return shape_; }
    MLTensorScalarType scalarType() const { return scalarType_; }
    int64_t scalarCount() const { return count_; }

    // The contents as a shaped array of T; throws MLModelError unless T is the tensor's scalar type.
    template <typename T>
    MLShapedArray<T> shapedArray() const {
        if (scalarTypeOf<T>() != scalarType_) {
            throw MLModelError(std::string("Tensor holds ") + scalarTypeName(scalarType_) + " scalars, not " + scalarTypeName(scalarTypeOf<T>()));
        }
        const T* p = reinterpret_cast<const T*>(bytes_->data());
        return MLShapedArray<T>(std::vector<T>(p, p + count_), shape_);
    }

    template <typename T>
    static constexpr MLTensorScalarType scalarTypeOf() {
        if constexpr (std::is_same_v<T, Float16>) return MLTensorScalarType::float16;
        else if constexpr (std::is_same_v<T, float>) return MLTensorScalarType::float32;
        else if constexpr (std::is_same_v<T, double>) return MLTensorScalarType::float64;
        else if constexpr (std::is_same_v<T, int32_t>) return MLTensorScalarType::int32;
        else if constexpr (std::is_same_v<T, int64_t>) return MLTensorScalarType::int64;
        else if constexpr (std::is_same_v<T, int8_t>) return MLTensorScalarType::int8;
        else {
            static_assert(std::is_same_v<T, uint8_t>, "unsupported tensor scalar type");
            return MLTensorScalarType::uint8;
        }
    }

private:
    MLShape shape_;
    MLTensorScalarType scalarType_;
    int64_t count_ = 0;
    std::shared_ptr<const std::vector<std::byte>> bytes_;
};

template <typename T>
MLTensor::MLTensor(MLShape shape, const std::vector<T>& scalars)
    : shape_(std::move(shape)), scalarType_(scalarTypeOf<T>()), count_(int64_t(scalars.size())) {
    if (elementCount(shape_) != count_) {
        throw MLModelError(std::to_string(scalars.size()) + " scalars do not fill shape " + shapeText(shape_));
    }
    auto bytes = std::make_shared<std::vector<std::byte>>(scalars.size() * sizeof(T));
    if (!scalars.empty()) std::memcpy(bytes->data(), scalars.data(), bytes->size());
    bytes_ = std::move(bytes);
}

} // namespace platform::ml
