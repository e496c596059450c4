/*
 * Exercises the greedy sampler across temperatures, top-k limits and seeds, and the beam sampler's
 * constructor checks and refusals. Logits go in as half-precision arrays, and the chosen token and
 * its log-probability are compared with reference formulas computed here. An update returns the
 * earlier tokens with one more appended and reports completion when that token is the end token;
 * finalize closes lists that do not yet end with it. Random draws use fixed seeds, so a run can be
 * repeated.
 */
#include "Ondrel/Decoding/TokenSampler.h"

#include "Ondrel/Core/DecodingOptions.h"

#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Platform/Accelerate/NeuralNetwork.h"
#include "support/FakeStages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace ondrel;
using platform::ml::Float16;
using platform::ml::MLMultiArray;
using testsupport::halfArray;

namespace {

constexpr int64_t eot = 7;

// Builds the {1, 1, vocabulary} shape the sampler is given. Values are rounded to half precision
// on the way in, so an expectation computed from the original floats needs a tolerance unless they
// are exactly representable.
MLMultiArray logitsOf(const std::vector<float>& values) { return halfArray({1, 1, int64_t(values.size())}, values); }

// Reference value x[i] * scale - log(sum of exp(x * scale)), where scale is the inverse
// temperature: temperature 0.5 means scale 2. The exponentials are summed directly in double,
// which suits the small logits used here but would overflow for very large ones.
double logSoftmaxAt(const std::vector<float>& x, size_t i, double scale = 1) {
    double z = 0;
    for (float v : x) z += std::exp(double(v) * scale);
    return double(x[i]) * scale - std::log(z);
}

} // namespace

TEST(GreedyTokenSampler, AtTemperatureZeroPicksTheLargestLogitWithItsLogProbability) {
    const std::vector<float> x = {0.5f, 2.0f, 4.0f, 1.0f, 4.0f, 0, 0, 3.0f};
    GreedyTokenSampler sampler(Float16(0.0f), DecodingOptions().topK, eot);
    auto result = sampler.update({1, 2}, logitsOf(x), {0, -0.5f});
    EXPECT_EQ(result.tokens, (std::vector<int64_t>{1, 2, 2})); // first of two equal maxima
    ASSERT_EQ(result.logProbs.size(), 3u);
    EXPECT_EQ(result.logProbs[1], -0.5f);
    EXPECT_NEAR(result.logProbs[2], logSoftmaxAt(x, 2), 1e-5);
    EXPECT_FALSE(result.completed);

    // Index 7 is the end token, so making it the maximum must complete the sequence at once, even
    // with no earlier tokens.
    auto end = sampler.update({}, logitsOf({0, 0, 0, 0, 0, 0, 0, 9}), {});
    EXPECT_EQ(end.tokens, std::vector<int64_t>{eot});
    EXPECT_TRUE(end.completed);
}

// The greedy choice and its log-probability are exactly argmax and x - logSumExp(x) of the
// widened logits, however the sampler reads them.
TEST(GreedyTokenSampler, GreedyResultsEqualTheReferenceFormulasToTheBit) {
    namespace nn = platform::accelerate;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    // A large vocabulary with scattered -inf entries, then one with a long -inf prefix, covers
    // masked logits in both patterns; the short cases add ties, NaN, infinities and signed zeros.
    std::vector<float> wide(51865);
    for (auto& v : wide) v = normal(random);
    for (size_t i = 0; i < wide.size(); i += 11) wide[i] = -inf;
    std::vector<float> textForbidden = wide;
    std::fill(textForbidden.begin(), textForbidden.begin() + 50257, -inf);
    const std::vector<std::vector<float>> cases = {
        wide, textForbidden, {1.0f, 1.0f, 0.5f}, {-inf, -inf, -inf}, {nan, 2.0f, nan, 2.0f}, {nan, nan}, {-inf, 3.0f, inf, 1.0f}, {-0.0f, 0.0f, -1.0f},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const MLMultiArray logits = logitsOf(cases[c]);
        // The reference must start from the widened half values, not from cases[c], because
        // rounding to half precision would already change the low bits.
        const std::vector<float> x = logitsValues(logits);
        const size_t expectedToken = nn::argmax(x.data(), x.size());
        const float expectedLogProb = x[expectedToken] - nn::logSumExp(x.data(), x.size());
        GreedyTokenSampler sampler(Float16(0.0f), DecodingOptions().topK, eot);
        const auto result = sampler.update({}, logits, {});
        EXPECT_EQ(result.tokens.back(), int64_t(expectedToken)) << "case " << c;
        // NaN never equals NaN and its payload bits may differ, so these cases check only for NaN.
        // They arise from NaN logits and also from inf - inf, as when the maximum itself is
        // infinite.
        if (std::isnan(expectedLogProb)) {
            EXPECT_TRUE(std::isnan(result.logProbs.back())) << "case " << c;
        } else {
            // Comparing bit patterns is stricter than comparing floats: it allows no rounding
            // difference and tells -0.0 from 0.0.
            EXPECT_EQ(std::bit_cast<uint32_t>(result.logProbs.back()), std::bit_cast<uint32_t>(expectedLogProb)) << "case " << c;
        }
    }
}

TEST(GreedyTokenSampler, ATemperatureTooSmallToInvertIsGreedy) {
    const std::vector<float> x = {1.0f, 3.0f, 2.0f};
    // The smallest half is 2^-24, whose inverse 2^24 is far above the largest finite half, 65504.
    // The expected log-probability is therefore the unscaled one, about -0.41, rather than the
    // near 0 that huge scaling would give.
    GreedyTokenSampler sampler(Float16::leastNonzeroMagnitude(), 3, eot, 9);
    auto result = sampler.update({}, logitsOf(x), {});
    EXPECT_EQ(result.tokens, std::vector<int64_t>{1});
    EXPECT_NEAR(result.logProbs[0], logSoftmaxAt(x, 1), 1e-5);
}

TEST(GreedyTokenSampler, FinalizeEndsTheListsWithTheEndToken) {
    struct Case {
        std::vector<int64_t> tokens;
        std::vector<float> logProbs;
        std::vector<int64_t> expectedTokens;
        std::vector<float> expectedLogProbs;
    };
    // The three cases are empty lists, lists already ended, and lists still open. An added end
    // token carries log-probability 0, that is probability 1, so it leaves a sum of
    // log-probabilities unchanged; an end token already present is not doubled.
    const std::vector<Case> cases = {
        {{}, {}, {eot}, {0}},
        {{3, eot}, {-1, -2}, {3, eot}, {-1, -2}},
        {{3, 4}, {-1, -2}, {3, 4, eot}, {-1, -2, 0}},
    };
    GreedyTokenSampler sampler(Float16(0.0f), DecodingOptions().topK, eot);
    for (const auto& c : cases) {
        auto result = sampler.finalize(c.tokens, c.logProbs);
        EXPECT_EQ(result.tokens, c.expectedTokens);
        EXPECT_EQ(result.logProbs, c.expectedLogProbs);
        EXPECT_TRUE(result.completed);
    }
}

TEST(GreedyTokenSampler, TopOneAtATemperatureIsTheFavouriteWithTheScaledLogProbability) {
    const std::vector<float> x = {1.0f, 3.0f, 2.0f, 0.0f};
    GreedyTokenSampler sampler(Float16(0.5f), 1, eot, 42);
    for (int i = 0; i < 5; ++i) {
        auto result = sampler.update({}, logitsOf(x), {});
        EXPECT_EQ(result.tokens, std::vector<int64_t>{1});
        EXPECT_NEAR(result.logProbs[0], logSoftmaxAt(x, 1, 2.0), 1e-4);
        // The probability is taken over the whole vocabulary, not over the one remaining
        // candidate, which would give exactly 0. Here the scaled logits 2, 6, 4, 0 give about
        // -0.145.
        EXPECT_LT(result.logProbs[0], 0.0f);
    }
}

TEST(GreedyTokenSampler, TopKDrawsOnlyAmongTheKBestAndRepeatsWithASeed) {
    const std::vector<float> x = {0.0f, 2.0f, 0.0f, 2.2f, 1.9f, 0.0f};
    auto draws = [&](uint64_t seed) {
        GreedyTokenSampler sampler(Float16(1.0f), 2, eot, seed);
        std::vector<int64_t> tokens;
        // One sampler serves the 200 draws so that its random state advances; building it anew for
        // each draw would repeat the first result.
        for (int i = 0; i < 200; ++i) tokens.push_back(sampler.update({}, logitsOf(x), {}).tokens.back());
        return tokens;
    };
    const auto first = draws(7);
    EXPECT_EQ(first, draws(7));
    const std::set<int64_t> seen(first.begin(), first.end());
    // Logits 2.2 and 2.0 are the two best, with odds of about 55 to 45, so 200 draws show both.
    // Token 4 at 1.9 is close behind and would soon turn up if the cut were missing.
    EXPECT_EQ(seen, (std::set<int64_t>{1, 3}));
}

TEST(GreedyTokenSampler, OutOfRangeTopKIsClampedToTheVocabulary) {
    const std::vector<float> x = {0.0f, 5.0f, 1.0f};
    // A limit below one must still leave a candidate to draw, and the favourite is expected.
    for (int64_t k : {int64_t(0), int64_t(-3)}) {
        GreedyTokenSampler sampler(Float16(0.7f), k, eot, 1);
        EXPECT_EQ(sampler.update({}, logitsOf(x), {}).tokens, std::vector<int64_t>{1}) << k;
    }
    // A limit of 1000 over three logits must not reach past the end of the array, so tokens stay
    // within 0 to 2.
    GreedyTokenSampler wide(Float16(1.0f), 1000, eot, 3);
    for (int i = 0; i < 50; ++i) {
        const int64_t token = wide.update({}, logitsOf(x), {}).tokens.back();
        EXPECT_GE(token, 0);
        EXPECT_LT(token, 3);
    }
}

TEST(GreedyTokenSampler, EmptyLogitsAreADecodingFailure) {
    GreedyTokenSampler sampler(Float16(0.0f), DecodingOptions().topK, eot);
    try {
        // The smallest vocabulary that can be sampled, set against the zero-length one below: the
        // limit lies between one token and none.
        sampler.update({1}, MLMultiArray({1, 1, 0 + 1}, platform::ml::MLMultiArrayDataType::float16), {0});
    } catch (...) {
        FAIL() << "a one-token vocabulary samples";
    }
    // With a null data pointer and a last dimension of 0 there is nothing to read, so the sampler
    // has to raise its error before touching the data.
    MLMultiArray empty(nullptr, nullptr, {1, 1, 0}, platform::ml::MLMultiArrayDataType::float16);
    try {
        sampler.update({1}, empty, {0});
        FAIL() << "expected an error";
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::decodingFailed);
    }
}

TEST(BeamSearchTokenSampler, RefusesAnEmptyBeamAndDoesNotSample) {
    try {
        BeamSearchTokenSampler(0, eot, 1.0f);
        FAIL() << "expected a refusal";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid beam size 0 or patience 1.0");
    }
    BeamSearchTokenSampler sampler(2, eot, 1.5f);
    // The candidate limit is beam size times patience: 2 * 1.5 = 3.
    EXPECT_EQ(sampler.maxCandidates, 3);
    EXPECT_THROW(sampler.finalize({}, {}), std::logic_error);
    EXPECT_THROW(sampler.update({}, logitsOf({0}), {}), std::logic_error);
}
