#pragma once
// A shaped array: a value type holding its own elements of one C++ type in row-major order.
// Converting to or from an MLMultiArray copies (and converts the element type when it differs).
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLMultiArray.h"

#include <cstring>
#include <utility>
#include <vector>

namespace platform::ml {

template <typename T>
class MLShapedArray {
public:
    MLShapedArray() = default;
    // Throws MLModelError when the number of scalars does not match the shape.
    MLShapedArray(std::vector<T> scalars, MLShape shape) : shape_(std::move(shape)), scalars_(std::move(scalars)) {
        if (elementCount(shape_) != int64_t(scalars_.size())) {
            throw MLModelError(std::to_string(scalars_.size()) + " scalars do not fill shape " + shapeText(shape_));
        }
    }
    MLShapedArray(T repeating, MLShape shape) : shape_(std::move(shape)), scalars_(size_t(elementCount(shape_)), repeating) {}
    // The array's elements, converted to T where the element type differs.
    explicit MLShapedArray(const MLMultiArray& array) : shape_(array.shape()), scalars_(array.toVector<T>()) {}

    const MLShape& shape() const { return shape_; }
    MLShape strides() const { return rowMajorStrides(shape_); }
    int64_t count() const { return int64_t(scalars_.size()); }
    const std::vector<T>& scalars() const { return scalars_; }
    std::vector<T>& scalars() { return scalars_; }

    friend bool operator==(const MLShapedArray& a, const MLShapedArray& b) {
        if (a.shape_ != b.shape_ || a.scalars_.size() != b.scalars_.size()) return false;
        for (size_t i = 0; i < a.scalars_.size(); ++i) {
            if constexpr (std::is_same_v<T, Float16>) {
                if (a.scalars_[i].bits() != b.scalars_[i].bits()) return false;
            } else if (a.scalars_[i] != b.scalars_[i]) {
                return false;
            }
        }
        return true;
    }

private:
    MLShape shape_;
    std::vector<T> scalars_;
};

// A new multi-array of the shaped array's shape and element type holding a copy of its elements.
template <typename T>
MLMultiArray makeMultiArray(const MLShapedArray<T>& shaped) {
    static_assert(dataTypeOf<T>().has_value(), "a multi-array holds Float16, float, double or int32_t");
    MLMultiArray array(shaped.shape(), *dataTypeOf<T>());
    if (!shaped.scalars().empty()) std::memcpy(array.dataPointer(), shaped.scalars().data(), shaped.scalars().size() * sizeof(T));
    return array;
}

} // namespace platform::ml
