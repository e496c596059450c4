/*
 * Covers the helpers that create, index and fill multi-arrays, name compute units and run a
 * prediction. Arrays are made with makeMLMultiArray or multiArrayFrom, changed through fill or
 * fillLastDimension, and read back with toVector to compare every element. Much of the checking
 * concerns refusals: element types must match exactly, and indexes must lie inside the shape. The
 * last test loads a small scripted model from disk and runs it, once normally and once with a stop
 * already requested.
 */
#include "QuarnelCore/MLMultiArrayExtensions.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "support/ScriptedStage.h"

#include <gtest/gtest.h>

using namespace platform::ml;
using quarnel::makeMLMultiArray;

TEST(MLMultiArrayExtensions, HalfPrecisionArraysAreMadeOnPixelBuffers) {
    // The last dimension becomes the buffer width and the product of the others its height: {1, 4,
    // 1, 8} gives width 8 and height 1*4*1 = 4. A one-dimensional shape has height 1.
    const auto array = makeMLMultiArray({1, 4, 1, 8}, MLMultiArrayDataType::float16, Float16(0.0f));
    ASSERT_TRUE(array.pixelBuffer());
    EXPECT_EQ(array.pixelBuffer()->width, 8);
    EXPECT_EQ(array.pixelBuffer()->height, 4);
    EXPECT_EQ(array.pixelBuffer()->pixelFormat, PixelBuffer::oneComponent16Half);

    const auto mask = makeMLMultiArray({1, 6}, MLMultiArrayDataType::float16, Float16(-10000.0f));
    EXPECT_EQ(mask.pixelBuffer()->width, 6);
    EXPECT_EQ(mask.pixelBuffer()->height, 1);
    // The value survives exactly: half precision steps by 8 between 8192 and 16384, and 10000 is a
    // multiple of 8.
    EXPECT_EQ(mask.toVector<float>(), std::vector<float>(6, -10000.0f));

    // An empty shape has no last dimension to give a width. A catch block is used because both the
    // message and equality with the named error are checked.
    try {
        makeMLMultiArray({}, MLMultiArrayDataType::float16, Float16(0.0f));
        FAIL() << "an empty shape made a half-precision array";
    } catch (const quarnel::MLMultiArrayCreationError& e) {
        EXPECT_STREQ(e.what(), "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
        EXPECT_EQ(e, quarnel::MLMultiArrayCreationError::pixelBufferFailed());
    }
    EXPECT_FALSE(quarnel::pixelBuffer(std::vector<int64_t>{}));
    EXPECT_EQ(quarnel::pixelBuffer(std::vector<int64_t>{5})->height, 1);
}

TEST(MLMultiArrayExtensions, OnlyAnInitialValueOfTheElementTypeFills) {
    EXPECT_EQ(makeMLMultiArray({3}, MLMultiArrayDataType::float32, 2.5f).toVector<float>(), std::vector<float>(3, 2.5f));
    // The value's C++ type has to match the element type exactly. An int 7 for a float32 array is
    // neither converted nor refused: the array simply stays at zero. The same holds for a double
    // below and for a float given to a float16 array.
    EXPECT_EQ(makeMLMultiArray({3}, MLMultiArrayDataType::float32, 7).toVector<float>(), std::vector<float>(3, 0.0f));
    EXPECT_EQ(makeMLMultiArray({3}, MLMultiArrayDataType::float32, 2.5).toVector<float>(), std::vector<float>(3, 0.0f));
    EXPECT_EQ(makeMLMultiArray({2}, MLMultiArrayDataType::int32, int32_t(4)).toVector<int32_t>(), std::vector<int32_t>(2, 4));
    EXPECT_EQ(makeMLMultiArray({2}, MLMultiArrayDataType::int32, int64_t(4)).toVector<int32_t>(), std::vector<int32_t>(2, 0));
    EXPECT_EQ(makeMLMultiArray({2}, MLMultiArrayDataType::float64, 1.25).toVector<double>(), std::vector<double>(2, 1.25));
    EXPECT_EQ(makeMLMultiArray({2}, MLMultiArrayDataType::float16, 1.0f).toVector<float>(), std::vector<float>(2, 0.0f));
    EXPECT_THROW(makeMLMultiArray({2, -3}, MLMultiArrayDataType::int32, int32_t(0)), MLModelError);
}

TEST(MLMultiArrayExtensions, IntegerArraysFromValues) {
    // The second argument is the number of dimensions. The values fill the last one and the
    // leading ones are 1, so two values with 2 give {1, 2} and three values with 3 give {1, 1, 3}.
    auto pair = quarnel::multiArrayFrom(std::vector<int>{7, 9}, 2);
    EXPECT_EQ(pair.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(pair.shape(), (MLShape{1, 2}));
    EXPECT_EQ(pair.toVector<int32_t>(), (std::vector<int32_t>{7, 9}));
    EXPECT_EQ(quarnel::multiArrayFrom(std::vector<int>{7, 9}, 1).shape(), (MLShape{2}));
    EXPECT_EQ(quarnel::multiArrayFrom(std::vector<int64_t>{1, 2, 3}, 3).shape(), (MLShape{1, 1, 3}));
    EXPECT_EQ(quarnel::multiArrayFrom(std::vector<int64_t>{INT32_MIN, INT32_MAX}, 1).toVector<int32_t>(),
              (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
    // The cast comes before the addition so that the sum is formed in 64 bits; in plain int it
    // would overflow before the helper saw it.
    EXPECT_THROW(quarnel::multiArrayFrom(std::vector<int64_t>{1, int64_t(INT32_MAX) + 1}, 1), std::out_of_range);
    EXPECT_THROW(quarnel::multiArrayFrom(std::vector<int64_t>{int64_t(INT32_MIN) - 1}, 1), std::out_of_range);
    // Cast to a signed 64-bit integer this value would turn into -1 and pass a range check, so the
    // check has to respect the unsigned source type.
    EXPECT_THROW(quarnel::multiArrayFrom(std::vector<uint64_t>{UINT64_MAX}, 1), std::out_of_range);
    EXPECT_THROW(quarnel::multiArrayFrom(std::vector<int>{1}, 0), std::out_of_range);
}

TEST(MLMultiArrayExtensions, LinearOffsets) {
    // There is no storage behind this array, since offsets need only its strides {100, 100, 1}.
    // Index {0, 0, 5} gives 5*1 = 5, and {2, 3} gives 2*100 + 3*100 = 500.
    MLMultiArray array(nullptr, nullptr, {0, 1, 100}, MLMultiArrayDataType::float16, {100, 100, 1});
    EXPECT_EQ(quarnel::linearOffset(array, {0, 0, 5}), 5);
    EXPECT_EQ(quarnel::linearOffset(array, {0, 0, 5}, {0, 0, 2}), 10);
    EXPECT_EQ(quarnel::linearOffset(array, {}), 0);
    EXPECT_EQ(quarnel::linearOffset(array, {2, 3}), 500);     // the shorter list decides
    // An explicitly empty stride list is taken as given. Falling back to the array's own strides
    // would give 100 + 100 + 1 = 201.
    EXPECT_EQ(quarnel::linearOffset(array, {1, 1, 1}, {}), 0);
}

TEST(MLMultiArrayExtensions, FillWritesExactlyTheIndexedElementsAndRefusesMistakes) {
    auto logits = makeMLMultiArray({1, 1, 10}, MLMultiArrayDataType::float16, Float16(1.0f));
    quarnel::fill(logits, {{0, 0, 2}, {0, 0, 7}}, Float16::negativeInfinity());
    for (int64_t i = 0; i < 10; ++i) {
        const float v = float(logits.data<Float16>()[i]);
        if (i == 2 || i == 7) EXPECT_EQ(v, -std::numeric_limits<float>::infinity()) << i;
        else EXPECT_EQ(v, 1.0f) << i;
    }
    const auto before = logits.toVector<float>();
    // A float value for a float16 array is refused here, unlike in makeMLMultiArray, where a
    // mismatched initial value is ignored.
    EXPECT_THROW(quarnel::fill(logits, {{0, 0, 1}}, -1.0f), std::invalid_argument);
    // The first index is valid and the second is one past the end, so every index has to be
    // checked before the first write for the comparison below to hold.
    EXPECT_THROW(quarnel::fill(logits, {{0, 0, 1}, {0, 0, 10}}, Float16(-1.0f)), std::out_of_range);
    EXPECT_THROW(quarnel::fill(logits, {{0, 1}}, Float16(-1.0f)), std::out_of_range);
    EXPECT_THROW(quarnel::fill(logits, {{0, 0, -1}}, Float16(-1.0f)), std::out_of_range);
    EXPECT_EQ(logits.toVector<float>(), before); // a refused fill writes nothing, not even its valid indexes

    auto counts = makeMLMultiArray({2, 3}, MLMultiArrayDataType::int32, int32_t(0));
    // In shape {2, 3} index {1, 2} is element 1*3 + 2 = 5, the last one.
    quarnel::fill(counts, {{1, 2}}, int32_t(5));
    EXPECT_EQ(counts.toVector<int32_t>(), (std::vector<int32_t>{0, 0, 0, 0, 0, 5}));
}

TEST(MLMultiArrayExtensions, FillLastDimension) {
    auto logits = makeMLMultiArray({1, 1, 10}, MLMultiArrayDataType::float16, Float16(0.0f));
    // The range is half open: 3 to 6 writes elements 3, 4 and 5. An equal start and end, as with 4
    // and 4 below, writes nothing, and an end of 11 is past the 10 elements and throws.
    quarnel::fillLastDimension(logits, 3, 6, Float16(-5.0f));
    EXPECT_EQ(logits.toVector<float>(), (std::vector<float>{0, 0, 0, -5, -5, -5, 0, 0, 0, 0}));
    quarnel::fillLastDimension(logits, 4, 4, Float16(9.0f));
    EXPECT_EQ(logits.toVector<float>()[4], -5.0f);
    EXPECT_THROW(quarnel::fillLastDimension(logits, 8, 11, Float16(1.0f)), std::out_of_range);
    auto wide = makeMLMultiArray({1, 2, 10}, MLMultiArrayDataType::float16, Float16(0.0f));
    // The leading dimensions must all be 1, so a second dimension of 2 is refused even though the
    // range itself would fit. A float32 array is refused as well.
    EXPECT_THROW(quarnel::fillLastDimension(wide, 0, 1, Float16(1.0f)), std::invalid_argument);
    auto single = makeMLMultiArray({1, 1, 10}, MLMultiArrayDataType::float32, 0.0f);
    EXPECT_THROW(quarnel::fillLastDimension(single, 0, 1, Float16(1.0f)), std::invalid_argument);
}

TEST(MLMultiArrayExtensions, ComputeUnitNames) {
    struct Case {
        MLComputeUnits units;
        const char* description;
        const char* displayName;
    };
    for (const auto& c : {Case{MLComputeUnits::cpuOnly, "cpuOnly", "CPU"}, Case{MLComputeUnits::cpuAndGPU, "cpuAndGPU", "GPU"},
                          Case{MLComputeUnits::all, "all", "All"}, Case{MLComputeUnits::cpuAndNeuralEngine, "cpuAndNeuralEngine", "Neural Engine"},
                          Case{MLComputeUnits(9), "unknown", "Unknown"}}) {
        EXPECT_EQ(quarnel::description(c.units), c.description);
        EXPECT_EQ(quarnel::displayName(c.units), c.displayName);
    }
}

TEST(MLMultiArrayExtensions, PredictionRunsTheModelAndHonoursTheStopToken) {
    testsupport::ScriptedStageKind kind;
    const auto folder = testsupport::writeFixtureModel(testsupport::scratchFolder() / "Stage.mlmodelc", "Scripted",
                                                       {{"x", MLMultiArrayDataType::float32, {2}}},
                                                       {{"y", MLMultiArrayDataType::float16, {2}}}, {{"fill", {3}}});
    const auto model = MLModel::load(folder);
    MLDictionaryFeatureProvider input({{"x", MLFeatureValue(MLMultiArray({2}, MLMultiArrayDataType::float32))}});
    EXPECT_EQ(quarnel::asyncPrediction(*model, input)->featureValue("y")->multiArrayValue()->toVector<float>(), (std::vector<float>{3, 3}));
    std::stop_source stop;
    // The stop is requested before the call, so the cancellation does not depend on how fast the
    // prediction runs.
    stop.request_stop();
    EXPECT_THROW(quarnel::asyncPrediction(*model, input, {}, stop.get_token()), platform::dispatch::CancellationError);
}
