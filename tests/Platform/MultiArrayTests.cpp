/*
 * Checks the array type that carries tensors in and out of models, together with the feature
 * values and the dictionary provider that wrap it. The tests follow one array's concerns in turn:
 * layout, shared or copied storage, views over foreign memory, element conversion and pixel
 * buffers. Copying a handle or wrapping it in a feature value shares the elements, so a write
 * through one is visible through the others.
 */
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLMultiArray.h"

#include <gtest/gtest.h>

using namespace platform::ml;

TEST(MLMultiArray, NewArraysAreZeroedRowMajorAndTyped) {
    MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float32);
    EXPECT_EQ(array.shape(), (MLShape{2, 3, 4}));
    // Strides count elements, not bytes: one step in the first dimension skips 3 × 4 = 12.
    EXPECT_EQ(array.strides(), (MLShape{12, 4, 1}));
    EXPECT_EQ(array.count(), 24);
    EXPECT_TRUE(array.isContiguous());
    for (int64_t i = 0; i < 24; ++i) EXPECT_EQ(array.data<float>()[i], 0.0f);
    EXPECT_THROW(array.data<Float16>(), MLModelError);
    EXPECT_THROW(array.data<int32_t>(), MLModelError);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array.dataPointer()) % 64, 0u);

    // 1 × 12 + 2 × 4 + 3 × 1 = 23, the last of the 24 elements.
    EXPECT_EQ(array.offset({1, 2, 3}), 23);
    EXPECT_THROW(array.offset({1, 3, 0}), MLModelError);
    EXPECT_THROW(array.offset({1, 2}), MLModelError);
    EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::int32), MLModelError);
    // A dimension of zero is legal and gives an empty array, while a negative one is refused.
    EXPECT_EQ(MLMultiArray({3, 0}, MLMultiArrayDataType::int32).count(), 0);
}

TEST(MLMultiArray, CopiesOfTheHandleShareElementsAndCopyDoesNot) {
    MLMultiArray a({4}, MLMultiArrayDataType::int32);
    MLMultiArray shared = a;
    MLMultiArray deep = a.copy();
    shared.data<int32_t>()[2] = 7;
    EXPECT_EQ(a.data<int32_t>()[2], 7);
    EXPECT_EQ(deep.data<int32_t>()[2], 0);
    EXPECT_TRUE(a.sharesStorage(shared));
    EXPECT_FALSE(a.sharesStorage(deep));

    MLFeatureValue value(a);
    EXPECT_EQ(value.type(), MLFeatureType::multiArray);
    EXPECT_TRUE(value.multiArrayValue()->sharesStorage(a));
    EXPECT_FALSE(value.int64Value().has_value());
}

TEST(MLMultiArray, WrappedStridedStorageIsAddressedThroughItsStrides) {
    // A 2 × 3 view over rows of 5 elements.
    auto storage = std::make_shared<std::vector<float>>(10);
    for (int i = 0; i < 10; ++i) (*storage)[size_t(i)] = float(i);
    // The storage pointer is passed along as the owner of the memory. Strides {5, 1} skip the last
    // two floats of each row.
    MLMultiArray view(storage->data(), storage, {2, 3}, MLMultiArrayDataType::float32, {5, 1});
    EXPECT_FALSE(view.isContiguous());
    EXPECT_EQ(view.toVector<float>(), (std::vector<float>{0, 1, 2, 5, 6, 7}));
    // Flat indices follow the shape, not the memory: index 4 is row 1, column 1, stored at 1 × 5 +
    // 1 = 6.
    view.setValue(4, 60.0);
    EXPECT_EQ((*storage)[6], 60.0f);
    const MLMultiArray dense = view.copy();
    EXPECT_TRUE(dense.isContiguous());
    EXPECT_EQ(dense.toVector<float>(), (std::vector<float>{0, 1, 2, 5, 60, 7}));
    // The storage holds ten floats but the view only six, so the limit comes from the shape.
    EXPECT_THROW(view.value(6), MLModelError);
    EXPECT_THROW(MLMultiArray(storage->data(), storage, {2, 3}, MLMultiArrayDataType::float32, {1}), MLModelError);
}

TEST(MLMultiArray, ConvertsBetweenElementTypes) {
    MLMultiArray single({3}, MLMultiArrayDataType::float32);
    single.data<float>()[0] = -10000.0f;
    single.data<float>()[1] = 0.1f;
    // The largest finite half is 65504, so this value becomes infinity instead of raising an
    // error.
    single.data<float>()[2] = 70000.0f;
    const MLMultiArray half = single.converted(MLMultiArrayDataType::float16);
    EXPECT_EQ(half.data<Float16>()[0].bits(), Float16(-10000.0f).bits());
    EXPECT_EQ(half.data<Float16>()[1].bits(), Float16(0.1f).bits());
    EXPECT_TRUE(half.data<Float16>()[2].isInfinite());
    EXPECT_EQ(half.converted(MLMultiArrayDataType::float64).toVector<double>()[0], -10000.0);

    MLMultiArray integers = single.converted(MLMultiArrayDataType::float64);
    // Beyond the int32 maximum of 2147483647, where conversion throws; fractions are cut towards
    // zero, so -2.7 below becomes -2.
    integers.setValue(2, 3e9);
    EXPECT_THROW(integers.converted(MLMultiArrayDataType::int32), MLModelError);
    integers.setValue(2, -2.7);
    EXPECT_EQ(integers.converted(MLMultiArrayDataType::int32).toVector<int32_t>(), (std::vector<int32_t>{-10000, 0, -2}));
}

TEST(MLMultiArray, HalfPrecisionArraysSitOnPixelBuffers) {
    auto buffer = PixelBuffer::create(8, 4);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->bytesPerRow, 16);
    MLMultiArray array(*buffer, {1, 4, 1, 8});
    EXPECT_EQ(array.dataType(), MLMultiArrayDataType::float16);
    // Eight halves of 2 bytes fill the 16-byte row, so a row step is 8 elements and the outermost
    // is 4 × 8 = 32.
    EXPECT_EQ(array.strides(), (MLShape{32, 8, 8, 1}));
    EXPECT_TRUE(array.pixelBuffer().has_value());
    // This shape needs 4 × 2 = 8 rows, but the buffer has 4.
    EXPECT_THROW(MLMultiArray(*buffer, {1, 4, 2, 8}), MLModelError);
    EXPECT_THROW(MLMultiArray(*buffer, {}), MLModelError);
    EXPECT_FALSE(PixelBuffer::create(0, 4));
    EXPECT_FALSE(PixelBuffer::create(8, 4, 0x42475241));
}

TEST(MLFeatureProvider, DictionaryProviderAnswersByExactName) {
    MLMultiArray array({2}, MLMultiArrayDataType::float16);
    MLDictionaryFeatureProvider provider({{"logits", MLFeatureValue(array)}, {"count", MLFeatureValue(int64_t(3))}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"count", "logits"}));
    EXPECT_TRUE(provider.featureValue("logits")->multiArrayValue()->sharesStorage(array));
    EXPECT_EQ(provider.featureValue("count")->int64Value(), 3);
    EXPECT_FALSE(provider.featureValue("Logits"));
    EXPECT_FALSE(provider.featureValue(""));
}
