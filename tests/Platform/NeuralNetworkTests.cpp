/*
 * Checks the vector functions against values worked out with the standard math library, with most
 * of the care given to the edges: minus infinity as a forbidden entry, NaN, ties, empty input and
 * numbers too large for a plain exponential.
 */
#include "Platform/Accelerate/NeuralNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nn = platform::accelerate;

namespace {
constexpr float inf = std::numeric_limits<float>::infinity();
}

TEST(NeuralNetwork, SoftmaxAndLogSoftmaxAgreeAndIgnoreForbiddenEntries) {
    const std::vector<float> x = {1.0f, 3.0f, -inf, 2.0f, 1000.0f - 1000.0f};
    std::vector<float> p(x.size()), lp(x.size());
    nn::softmax(x.data(), p.data(), x.size());
    nn::logSoftmax(x.data(), lp.data(), x.size());
    // The last entry of x is simply 0, hence the exp(0) term. The sum is about 31.19, so p[1] is
    // about 20.09 / 31.19 = 0.644.
    const double z = std::exp(1.0) + std::exp(3.0) + std::exp(2.0) + std::exp(0.0);
    EXPECT_NEAR(p[1], std::exp(3.0) / z, 1e-6);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(lp[2], -inf);
    float total = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        total += p[i];
        // The forbidden entry is left out because minus infinity less itself is NaN, which no
        // tolerance can judge.
        if (p[i] > 0) {
            EXPECT_NEAR(lp[i], std::log(p[i]), 1e-5) << i;
        }
    }
    EXPECT_NEAR(total, 1.0f, 1e-6);

    // Large inputs do not overflow.
    const std::vector<float> big = {60000.0f, 59999.0f};
    std::vector<float> q(2);
    nn::softmax(big.data(), q.data(), 2);
    // Only the difference of 1 between the inputs matters, giving about 0.731; exp(60000) itself
    // would overflow.
    EXPECT_NEAR(q[0], 1.0 / (1.0 + std::exp(-1.0)), 1e-6);

    // Nothing allowed: no distribution.
    const std::vector<float> none = {-inf, -inf};
    nn::softmax(none.data(), q.data(), 2);
    EXPECT_TRUE(std::isnan(q[0]));
}

TEST(NeuralNetwork, Reductions) {
    const std::vector<float> x = {0.5f, 2.0f, -inf, 2.0f, std::nanf("")};
    // A count of 4 stops before the NaN at index 4.
    EXPECT_NEAR(nn::logSumExp(x.data(), 4), std::log(std::exp(0.5) + 2 * std::exp(2.0)), 1e-6);
    EXPECT_EQ(nn::logSumExp(x.data() + 2, 1), -inf);
    EXPECT_EQ(nn::logSumExp(x.data(), 0), -inf);
    EXPECT_EQ(nn::maximum(x.data(), x.size()), 2.0f);
    EXPECT_EQ(nn::maximum(x.data(), 0), -inf);
    EXPECT_EQ(nn::argmax(x.data(), x.size()), 1u); // first of the tie, NaN skipped
    EXPECT_EQ(nn::argmax(x.data(), 0), 0u);
    std::vector<float> y(2);
    nn::linear(x.data(), y.data(), 2, 2.0f);
    EXPECT_EQ(y, (std::vector<float>{1.0f, 4.0f}));
}

TEST(NeuralNetwork, TopKIsSortedStableAndClamped) {
    const std::vector<float> x = {0.1f, 0.4f, 0.2f, 0.4f, std::nanf(""), 0.3f};
    auto top = nn::topK(x.data(), x.size(), 3);
    ASSERT_EQ(top.size(), 3u);
    // The two 0.4 values keep their input order, 1 before 3, and 0.3 at index 5 follows.
    EXPECT_EQ(top[0].index, 1);
    EXPECT_EQ(top[1].index, 3);
    EXPECT_EQ(top[2].index, 5);
    EXPECT_EQ(top[2].value, 0.3f);
    // A k of 100 is cut to the six entries present, NaN included.
    EXPECT_EQ(nn::topK(x.data(), x.size(), 100).size(), x.size());
    EXPECT_EQ(nn::topK(x.data(), x.size(), 100).back().index, 4); // NaN last
    EXPECT_TRUE(nn::topK(x.data(), x.size(), 0).empty());
}
