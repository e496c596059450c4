#pragma once
// Multi-dimensional arrays of numbers exchanged with models.
//
// `MLMultiArray` is a handle: copying it shares the elements (like a reference), so a feature
// value or an input record wraps an array without copying its data. `copy()` makes a deep copy.
// Strides are in elements. Arrays made here are row-major and contiguous; wrapped storage may
// have any strides. No locking: one array must not be written from two threads at once.
#include "Platform/ML/Float16.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace platform::ml {

enum class MLMultiArrayDataType { float16, float32, float64, int32 };

size_t elementSize(MLMultiArrayDataType type);
// "float16", "float32", "float64", "int32" (the names the model description uses).
const char* dataTypeName(MLMultiArrayDataType type);
std::optional<MLMultiArrayDataType> dataTypeNamed(std::string_view name);

// The element type that stores a C++ type, if any.
template <typename T>
constexpr std::optional<MLMultiArrayDataType> dataTypeOf() {
    if constexpr (std::is_same_v<T, Float16>) return MLMultiArrayDataType::float16;
    else if constexpr (std::is_same_v<T, float>) return MLMultiArrayDataType::float32;
    else if constexpr (std::is_same_v<T, double>) return MLMultiArrayDataType::float64;
    else if constexpr (std::is_same_v<T, int32_t>) return MLMultiArrayDataType::int32;
    else return std::nullopt;
}

using MLShape = std::vector<int64_t>;

// "[1, 80, 3000]"
std::string shapeText(std::span<const int64_t> shape);
// Product of the dimensions (1 for an empty shape); throws MLModelError for a negative dimension
// or an overflowing product.
int64_t elementCount(std::span<const int64_t> shape);
MLShape rowMajorStrides(std::span<const int64_t> shape);

// A two-dimensional buffer of 16-bit half-precision pixels (one component), the backing of
// half-precision arrays. Rows are not padded: bytesPerRow is width × 2.
struct PixelBuffer {
    static constexpr uint32_t oneComponent16Half = (uint32_t('L') << 24) | (uint32_t('0') << 16) | (uint32_t('0') << 8) | uint32_t('h');

    uint32_t pixelFormat = oneComponent16Half;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytesPerRow = 0;
    std::shared_ptr<void> storage; // zero-filled

    // Absent for a width or height below 1 or a size that does not fit memory.
    static std::optional<PixelBuffer> create(int64_t width, int64_t height, uint32_t pixelFormat = oneComponent16Half);
};

class MLMultiArray {
public:
    // A new zero-filled row-major array. Throws MLModelError for an invalid shape.
    MLMultiArray(MLShape shape, MLMultiArrayDataType dataType);
    // Wraps storage owned elsewhere; `owner` keeps it alive as long as any handle lives.
    // Empty strides mean row-major.
    MLMultiArray(void* data, std::shared_ptr<void> owner, MLShape shape, MLMultiArrayDataType dataType, MLShape strides = {});
    // A half-precision array on a pixel buffer: the last dimension runs along a row, the other
    // dimensions together count the rows. Throws MLModelError when the shape does not fit the buffer.
    MLMultiArray(const PixelBuffer& buffer, MLShape shape);

    const MLShape& shape() const { return shape_; }
    const MLShape& strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    int64_t count() const { return count_; }
    void* dataPointer() const { return data_; }
    const std::shared_ptr<void>& storage() const { return owner_; }
    std::optional<PixelBuffer> pixelBuffer() const { return pixelBuffer_; }

    // The elements as T; throws MLModelError unless T is the element type.
    template <typename T>
    T* data() const {
        requireType(dataTypeOf<T>());
        return static_cast<T*>(data_);
    }

    bool isContiguous() const;
    // True when both handles address the same elements.
    bool sharesStorage(const MLMultiArray& other) const { return data_ == other.data_; }

    // Element offset of an index vector; throws MLModelError for a wrong rank or an index outside
    // the shape.
    int64_t offset(std::span<const int64_t> index) const;
    int64_t offset(std::initializer_list<int64_t> index) const { return offset(std::span<const int64_t>(index.begin(), index.size())); }

    // Element i in row-major order of the shape (whatever the strides), read or written as double.
    double value(int64_t linearIndex) const;
    void setValue(int64_t linearIndex, double value);
    double value(std::span<const int64_t> index) const;
    void setValue(std::span<const int64_t> index, double value);

    // The elements in row-major order, converted to T.
    template <typename T>
    std::vector<T> toVector() const;

    // A new contiguous array with the same values.
    MLMultiArray copy() const;
    // A new contiguous array of another element type (floating values rounded to nearest; to int32
    // truncated toward zero, throwing MLModelError when a value does not fit).
    MLMultiArray converted(MLMultiArrayDataType dataType) const;

    std::string description() const; // "MLMultiArray float16 [1, 6]"

private:
    void requireType(std::optional<MLMultiArrayDataType> type) const;
    int64_t storageOffset(int64_t linearIndex) const;

    MLShape shape_;
    MLShape strides_;
    MLMultiArrayDataType dataType_;
    int64_t count_ = 0;
    void* data_ = nullptr;
    std::shared_ptr<void> owner_;
    std::optional<PixelBuffer> pixelBuffer_;
};

// Reads and writes one element of a given type at an element offset, converting.
double loadElement(const void* data, MLMultiArrayDataType type, int64_t offset);
void storeElement(void* data, MLMultiArrayDataType type, int64_t offset, double value);

template <typename T>
std::vector<T> MLMultiArray::toVector() const {
    std::vector<T> result;
    result.reserve(size_t(count_));
    if (dataTypeOf<T>() == dataType_ && isContiguous()) {
        const T* p = static_cast<const T*>(data_);
        result.assign(p, p + count_);
        return result;
    }
    for (int64_t i = 0; i < count_; ++i) {
        if constexpr (std::is_same_v<T, Float16>) result.push_back(Float16(value(i)));
        else result.push_back(static_cast<T>(value(i)));
    }
    return result;
}

} // namespace platform::ml
