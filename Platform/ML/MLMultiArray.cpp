/*
 * Allocates or wraps the storage of multi-arrays and reads, writes and converts their elements.
 * The constructors settle shape, strides, element count and owner, and the other methods rely on
 * these agreeing. An index vector goes through `offset` and a row-major position through
 * `storageOffset`; both check bounds and give an element offset for `loadElement` or
 * `storeElement`, which pass values as double. `converted` copies contiguous data in bulk where it
 * can and otherwise goes element by element.
 */
#include "Platform/ML/MLMultiArray.h"

#include "Platform/ML/MLError.h"

#include <cmath>
#include <cstring>
#include <new>

namespace platform::ml {

namespace {

constexpr size_t storageAlignment = 64;

// Zero-filled, 64-byte aligned storage of at least one alignment unit.
std::shared_ptr<void> allocateZeroed(size_t bytes) {
    // Rounds up to whole units and adds one more, so there are always at least 64 spare bytes and
    // an empty array still gets a real pointer: 0 bytes become 64, 64 become 128 and 100 become
    // 192.
    const size_t rounded = ((bytes + storageAlignment - 1) / storageAlignment + 1) * storageAlignment;
    void* p = ::operator new(rounded, std::align_val_t(storageAlignment));
    std::memset(p, 0, rounded);
    // Memory from aligned `new` must be released with the same alignment, which a plain
    // `shared_ptr` deleter would not do.
    return std::shared_ptr<void>(p, [](void* q) { ::operator delete(q, std::align_val_t(storageAlignment)); });
}

size_t checkedBytes(int64_t count, MLMultiArrayDataType type) {
    int64_t bytes = 0;
    // The limit is 2^46 bytes, so 2^44 float32 elements just pass. It also keeps the rounding in
    // `allocateZeroed` from overflowing.
    if (__builtin_mul_overflow(count, int64_t(elementSize(type)), &bytes) || bytes > (int64_t(1) << 46)) {
        throw MLModelError("Multi-array of " + std::to_string(count) + " elements is too large");
    }
    return size_t(bytes);
}

} // namespace

size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float32: return 4;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::int32: return 4;
    }
    return 0;
}

const char* dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
    }
    return "unknown";
}

// Compares with `dataTypeName`, so both directions share one spelling. The match is exact, and a
// new element type must be added to this list too.
std::optional<MLMultiArrayDataType> dataTypeNamed(std::string_view name) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                      MLMultiArrayDataType::int32}) {
        if (name == dataTypeName(type)) return type;
    }
    return std::nullopt;
}

std::string shapeText(std::span<const int64_t> shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

int64_t elementCount(std::span<const int64_t> shape) {
    int64_t count = 1;
    for (int64_t d : shape) {
        if (d < 0) throw MLModelError("Invalid multi-array shape " + shapeText(shape) + ": negative dimension");
        // Multiplies from left to right and checks each step, so a zero dimension hides large ones
        // after it but not an overflow before it.
        if (__builtin_mul_overflow(count, d, &count)) {
            throw MLModelError("Invalid multi-array shape " + shapeText(shape) + ": too many elements");
        }
    }
    return count;
}

// Works from the last dimension back: shape [2, 3, 4] gives strides [12, 4, 1].
MLShape rowMajorStrides(std::span<const int64_t> shape) {
    MLShape strides(shape.size(), 1);
    int64_t stride = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        // A zero dimension counts as 1 so that the strides before it do not collapse to 0: [2, 0,
        // 4] gives [4, 4, 1].
        stride *= std::max<int64_t>(shape[i], 1);
    }
    return strides;
}

std::optional<PixelBuffer> PixelBuffer::create(int64_t width, int64_t height, uint32_t pixelFormat) {
    if (width < 1 || height < 1 || pixelFormat != oneComponent16Half) return std::nullopt;
    int64_t pixels = 0;
    // At two bytes a pixel, this limit keeps the later byte count well inside `size_t`.
    if (__builtin_mul_overflow(width, height, &pixels) || pixels > (int64_t(1) << 44)) return std::nullopt;
    PixelBuffer buffer;
    buffer.pixelFormat = pixelFormat;
    buffer.width = width;
    buffer.height = height;
    buffer.bytesPerRow = width * 2;
    // Running out of memory is reported as an absent buffer, like a bad size, instead of an
    // exception.
    try {
        buffer.storage = allocateZeroed(size_t(pixels) * 2);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return buffer;
}

// Members are initialized in declaration order, so `shape_` is filled before the strides and count
// are computed from it; the `shape` parameter has been moved from by then.
MLMultiArray::MLMultiArray(MLShape shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), strides_(rowMajorStrides(shape_)), dataType_(dataType), count_(elementCount(shape_)) {
    owner_ = allocateZeroed(checkedBytes(count_, dataType_));
    data_ = owner_.get();
}

MLMultiArray::MLMultiArray(void* data, std::shared_ptr<void> owner, MLShape shape, MLMultiArrayDataType dataType, MLShape strides)
    : shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType), count_(elementCount(shape_)), data_(data),
      owner_(std::move(owner)) {
    if (strides_.empty()) strides_ = rowMajorStrides(shape_);
    // Only the number of strides is compared. The caller must make sure that every index of the
    // shape lands inside the wrapped storage.
    if (strides_.size() != shape_.size()) {
        throw MLModelError("Multi-array strides " + shapeText(strides_) + " do not match shape " + shapeText(shape_));
    }
    // Null data is accepted for an array of no elements. An empty shape counts as one element and
    // so needs storage.
    if (data_ == nullptr && count_ > 0) throw MLModelError("Multi-array without storage");
}

MLMultiArray::MLMultiArray(const PixelBuffer& buffer, MLShape shape)
    : shape_(std::move(shape)), dataType_(MLMultiArrayDataType::float16), count_(elementCount(shape_)), data_(buffer.storage.get()),
      owner_(buffer.storage), pixelBuffer_(buffer) {
    if (shape_.empty() || buffer.pixelFormat != PixelBuffer::oneComponent16Half) {
        throw MLModelError("Multi-array shape " + shapeText(shape_) + " does not fit a half-precision pixel buffer");
    }
    const int64_t width = shape_.back();
    // Shape [1, 80, 3000] needs a buffer 3000 wide and 240000 / 3000 = 80 high. The test avoids
    // dividing by a zero width.
    const int64_t height = width == 0 ? 0 : count_ / width;
    if (width != buffer.width || height != buffer.height) {
        throw MLModelError("Multi-array shape " + shapeText(shape_) + " does not fit a pixel buffer of " + std::to_string(buffer.width) +
                           " × " + std::to_string(buffer.height));
    }
    strides_ = rowMajorStrides(shape_);
    // Strides count elements, not bytes, hence the division by the two-byte pixel size. With rows
    // of 128 elements and shape [2, 3, 100], strides [300, 100, 1] become [384, 128, 1].
    const int64_t rowElements = buffer.bytesPerRow / 2;
    // Rows may be wider than the last dimension: every dimension above the last steps whole rows.
    for (size_t i = 0; i + 1 < shape_.size(); ++i) strides_[i] = strides_[i] / width * rowElements;
}

// Compares strides literally: shape [1, 4] with strides [8, 1] is not contiguous here, though its
// elements are adjacent. That only costs the slower path in `converted`.
bool MLMultiArray::isContiguous() const { return strides_ == rowMajorStrides(shape_); }

void MLMultiArray::requireType(std::optional<MLMultiArrayDataType> type) const {
    // An empty `type`, for a C++ type no element type stores, never equals `dataType_` and so
    // throws as well.
    if (type != dataType_) {
        throw MLModelError(std::string("Multi-array holds ") + dataTypeName(dataType_) + " elements, not " +
                           (type ? dataTypeName(*type) : "this type"));
    }
}

int64_t MLMultiArray::offset(std::span<const int64_t> index) const {
    if (index.size() != shape_.size()) {
        throw MLModelError("Index " + shapeText(index) + " does not match multi-array shape " + shapeText(shape_));
    }
    int64_t result = 0;
    for (size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= shape_[i]) {
            throw MLModelError("Index " + shapeText(index) + " is outside multi-array shape " + shapeText(shape_));
        }
        // With shape [2, 3] and strides [3, 1], index [1, 2] gives 3 + 2 = 5.
        result += index[i] * strides_[i];
    }
    return result;
}

int64_t MLMultiArray::storageOffset(int64_t linearIndex) const {
    // Besides guarding the range, this rejects every position in an array with a zero dimension,
    // which would otherwise divide by zero below.
    if (linearIndex < 0 || linearIndex >= count_) {
        throw MLModelError("Element " + std::to_string(linearIndex) + " is outside multi-array of " + std::to_string(count_) + " elements");
    }
    int64_t result = 0;
    // Peels off the last dimension first. For shape [2, 3] with strides [8, 1], position 4 has
    // column 4 % 3 = 1 and row 4 / 3 = 1, giving offset 1 + 8 = 9.
    for (size_t i = shape_.size(); i-- > 0;) {
        result += (linearIndex % shape_[i]) * strides_[i];
        linearIndex /= shape_[i];
    }
    return result;
}

// Double holds every value of the four element types exactly, so reading loses nothing. The offset
// counts elements and is not checked here.
double loadElement(const void* data, MLMultiArrayDataType type, int64_t offset) {
    switch (type) {
    case MLMultiArrayDataType::float16: return float(static_cast<const Float16*>(data)[offset]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(data)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(data)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const int32_t*>(data)[offset];
    }
    return 0;
}

void storeElement(void* data, MLMultiArrayDataType type, int64_t offset, double value) {
    switch (type) {
    case MLMultiArrayDataType::float16: static_cast<Float16*>(data)[offset] = Float16(value); return;
    case MLMultiArrayDataType::float32: static_cast<float*>(data)[offset] = float(value); return;
    case MLMultiArrayDataType::float64: static_cast<double*>(data)[offset] = value; return;
    case MLMultiArrayDataType::int32: {
        const double truncated = std::trunc(value);
        // Truncating first lets 2147483647.9 through as 2147483647. The negated test also catches
        // NaN, which fails both comparisons; casting such values to `int32_t` would be undefined.
        if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
            throw MLModelError("Value " + std::to_string(value) + " does not fit a 32-bit integer element");
        }
        static_cast<int32_t*>(data)[offset] = int32_t(truncated);
        return;
    }
    }
}

double MLMultiArray::value(int64_t linearIndex) const { return loadElement(data_, dataType_, storageOffset(linearIndex)); }

void MLMultiArray::setValue(int64_t linearIndex, double value) { storeElement(data_, dataType_, storageOffset(linearIndex), value); }

double MLMultiArray::value(std::span<const int64_t> index) const { return loadElement(data_, dataType_, offset(index)); }

void MLMultiArray::setValue(std::span<const int64_t> index, double value) { storeElement(data_, dataType_, offset(index), value); }

// Even with the same element type, `converted` allocates new storage, so the copy shares nothing
// with this array.
MLMultiArray MLMultiArray::copy() const { return converted(dataType_); }

MLMultiArray MLMultiArray::converted(MLMultiArrayDataType dataType) const {
    MLMultiArray result(shape_, dataType);
    if (dataType == dataType_ && isContiguous()) {
        std::memcpy(result.data_, data_, size_t(count_) * elementSize(dataType_));
        return result;
    }
    // `widen` and `narrow` take plain runs of elements, so both shortcuts require contiguous data.
    if (isContiguous() && dataType_ == MLMultiArrayDataType::float16 && dataType == MLMultiArrayDataType::float32) {
        widen(static_cast<const Float16*>(data_), static_cast<float*>(result.data_), size_t(count_));
        return result;
    }
    if (isContiguous() && dataType_ == MLMultiArrayDataType::float32 && dataType == MLMultiArrayDataType::float16) {
        narrow(static_cast<const float*>(data_), static_cast<Float16*>(result.data_), size_t(count_));
        return result;
    }
    // The result is row-major and contiguous, so position `i` is also its storage offset, while
    // `value(i)` follows this array's own strides.
    for (int64_t i = 0; i < count_; ++i) storeElement(result.data_, dataType, i, value(i));
    return result;
}

std::string MLMultiArray::description() const {
    return std::string("MLMultiArray ") + dataTypeName(dataType_) + " " + shapeText(shape_);
}

} // namespace platform::ml
