// The estimate of the time a file still takes.
#include "MurmeloCore/Files/EtaEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmelo;

TEST(EtaEstimator, NeedsTwoMeasurementsOverTwentySeconds) {
    EtaEstimator eta;
    EXPECT_FALSE(eta.speed());
    eta.mark(0, 100);
    eta.mark(300, 101); // very fast, but one measurement
    EXPECT_DOUBLE_EQ(*eta.speed(), 300);
    EXPECT_FALSE(eta.etaSec(600));
    eta.mark(600, 102); // two measurements, 2 s of wall time
    EXPECT_FALSE(eta.etaSec(600));
    eta.mark(900, 120); // 20 s measured
    ASSERT_TRUE(eta.etaSec(600));
    // Smoothing: 300, then 300 × 0.6 + 300 × 0.4, then 300 × 0.6 + (300 / 18) × 0.4.
    const double speed = 300 * 0.6 + 300.0 / 18 * 0.4;
    EXPECT_NEAR(*eta.speed(), speed, 1e-9);
    EXPECT_NEAR(*eta.etaSec(600), 600 / speed, 1e-9);
    EXPECT_EQ(*eta.etaSec(-5), 0);
}

TEST(EtaEstimator, MarksWithoutProgressAndRestartsMeasureNothing) {
    EtaEstimator eta;
    eta.mark(10, 0);
    eta.mark(10, 5); // no audio progress: the reference moves only
    EXPECT_TRUE(eta.samples().empty());
    EXPECT_EQ(eta.reference(), (EtaEstimator::Reference{10, 5}));
    eta.mark(20, 5); // no wall time
    EXPECT_TRUE(eta.samples().empty());
    eta.mark(30, 15);
    ASSERT_EQ(eta.samples().size(), 1u);
    EXPECT_EQ(eta.samples().back(), (EtaEstimator::Sample{10, 10}));

    eta.restart(); // an interruption of 1000 s
    EXPECT_FALSE(eta.reference());
    eta.mark(30, 1015);
    EXPECT_EQ(eta.samples().size(), 1u);
    eta.mark(40, 1020);
    EXPECT_EQ(eta.samples().back(), (EtaEstimator::Sample{10, 5}));
    EXPECT_DOUBLE_EQ(eta.measuredWallSec(), 15);
}

TEST(EtaEstimator, KeepsTheNewestFiveButCountsAllWallTime) {
    EtaEstimator eta;
    eta.mark(0, 0);
    // The first measurement is slow (10 s of audio in 100 s), the five after it run at speed 1.
    for (int k = 1; k <= 6; ++k) eta.mark(10.0 * k, 90 + 10.0 * k);
    ASSERT_EQ(eta.samples().size(), 5u);
    EXPECT_DOUBLE_EQ(eta.measuredWallSec(), 150);
    EXPECT_DOUBLE_EQ(*eta.speed(), 1);
}

TEST(EtaEstimator, Text) {
    using T = EtaEstimator;
    EXPECT_EQ(T::text(std::nullopt), T::Text(T::Estimating{}));
    EXPECT_EQ(T::text(std::numeric_limits<double>::infinity()), T::Text(T::Estimating{}));
    EXPECT_EQ(T::text(std::nan("")), T::Text(T::Estimating{}));
    EXPECT_EQ(T::text(59.9), T::Text(T::Soon{}));
    EXPECT_EQ(T::text(60), T::Text(T::Minutes{1}));
    EXPECT_EQ(T::text(61), T::Text(T::Minutes{2}));
    EXPECT_EQ(T::text(1e300), T::Text(T::Minutes{std::numeric_limits<long long>::max()}));
}
