/*
 * Checks the conversions from a tensor to integer vectors, float vectors and multi-arrays. Each
 * test builds a tensor from a shape and scalars, converts it and compares order, shape and element
 * type, or expects MLModelError for a scalar type the conversion does not take.
 */
#include "QuarnelCore/MLTensorExtensions.h"

#include "Platform/ML/MLError.h"

#include <gtest/gtest.h>

using namespace platform::ml;

TEST(MLTensorExtensions, ReadsScalarsInOrder) {
    const MLTensor token(MLShape{1, 1}, std::vector<int32_t>{7});
    EXPECT_EQ(quarnel::asIntArray(token), std::vector<int64_t>{7});
    EXPECT_EQ(quarnel::asFloatArray(token), std::vector<float>{7.0f});
    EXPECT_EQ(quarnel::toIntArray(token), std::vector<int64_t>{7});

    const MLTensor logProb(MLShape{1}, std::vector<Float16>{Float16(-0.5f)});
    EXPECT_EQ(quarnel::asFloatArray(logProb), std::vector<float>{-0.5f});
    // A shape with a zero dimension holds no scalars, so the result is an empty vector and not an
    // error; {2, 0} counts as empty too.
    EXPECT_TRUE(quarnel::asFloatArray(MLTensor(MLShape{0}, std::vector<float>{})).empty());
    EXPECT_TRUE(quarnel::asIntArray(MLTensor(MLShape{2, 0}, std::vector<int32_t>{})).empty());

    // This is 2^24 + 1, the first whole number a float cannot hold. It lies midway between two
    // floats and rounds to the even one, 16777216.
    const MLTensor big(MLShape{1}, std::vector<int32_t>{16777217});
    EXPECT_EQ(quarnel::toFloatArray(big), std::vector<float>{16777216.0f}); // nearest single-precision value
}

TEST(MLTensorExtensions, MultiArraysKeepShapeTypeAndValues) {
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    const auto array = quarnel::asMLMultiArray(MLTensor(MLShapedArray<float>(values, {2, 3})));
    EXPECT_EQ(array.dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(array.shape(), (MLShape{2, 3}));
    EXPECT_EQ(array.toVector<float>(), values);
    EXPECT_EQ(quarnel::toMLMultiArray(MLTensor(MLShape{1}, std::vector<Float16>{Float16(2.0f)})).dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(quarnel::toMLMultiArray(MLTensor(MLShape{1}, std::vector<int32_t>{3})).toVector<int32_t>(), std::vector<int32_t>{3});
}

TEST(MLTensorExtensions, RefusesScalarTypesItDoesNotServe) {
    const MLTensor doubles(MLShape{1}, std::vector<double>{1.0});
    try {
        quarnel::asFloatArray(doubles);
        FAIL();
    } catch (const MLModelError& e) {
        EXPECT_STREQ(e.what(), "Unsupported scalar type: Double");
    }
    EXPECT_THROW(quarnel::asMLMultiArray(MLTensor(MLShape{1}, std::vector<int8_t>{1})), MLModelError);
    // The conversions are not symmetric: int32 scalars can be read as floats, but float scalars
    // are refused as integers.
    EXPECT_THROW(quarnel::asIntArray(MLTensor(MLShape{1}, std::vector<float>{1})), MLModelError);
    // Here the constructor itself throws, because one scalar cannot fill a shape of two.
    EXPECT_THROW(MLTensor(MLShape{2}, std::vector<float>{1}), MLModelError);
}
