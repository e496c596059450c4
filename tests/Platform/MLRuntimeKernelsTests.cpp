// Kernels of the ML runtime (and the Accelerate softmax and exp it uses) against plain double-precision forms.
#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/Accelerate/VectorMath.h"
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/kernels/ExpSum.h"
#include "Platform/ML/runtime/kernels/Gemv.h"
#include "Platform/ML/runtime/kernels/Half.h"
#include "Platform/ML/runtime/kernels/Vector.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ml::runtime;

namespace {

// Kernels run on generated inputs and are checked against a plain form of the same formula. Half
// conversions and the exp sums must agree exactly, NaN bits aside, while approximations, row
// kernels and matrix products get a tolerance suited to their rounding. The random inputs come
// from fixed seeds, so a failure can be repeated, and lengths are chosen to leave remainders
// beyond full vectors. The compute tests look at the thread pool instead: each index visited once,
// nested loops, and a process that exits right after creating the pool.
std::vector<float> randomValues(std::size_t n, float spread, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(n);
    for (auto& v : values) {
        v = normal(generator);
    }
    return values;
}

} // namespace

TEST(MLRuntimeHalf, ScalarConversionsRoundToNearestEven) {
    // The close pairs sit at rounding borders. 65520 lies halfway between 65504 and 65536 and
    // becomes infinity, while 65519 falls back to 65504. 2^-25 is half the smallest subnormal and
    // ties to the even 0, but 1.5 times that rounds up to 1. 1 + 2^-11 ties down to 0x3C00, and 1
    // + 3 * 2^-11 ties up to 0x3C02, even in both cases.
    struct Case {
        float value;
        uint16_t bits;
    } cases[] = {
        {0.0f, 0x0000},        {-0.0f, 0x8000},         {1.0f, 0x3C00},         {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},    {65520.0f, 0x7C00},      {65519.0f, 0x7BFF},     {1e9f, 0x7C00},
        {-10000.0f, 0xF0E2},   {0x1p-24f, 0x0001},      {0x1p-25f, 0x0000},     {0x1.8p-25f, 0x0001},
        {0x1p-14f, 0x0400},    {1.0f + 0x1p-11f, 0x3C00}, {1.0f + 0x3p-11f, 0x3C02}, {INFINITY, 0x7C00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
    // Goes through all 65536 bit patterns. NaNs are left out because their payload bits need not
    // come back the same.
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        float widened = halfToFloat(uint16_t(bits));
        if (!std::isnan(widened)) {
            ASSERT_EQ(floatToHalf(widened), bits) << bits; // every half survives the round trip
        }
    }
}

TEST(MLRuntimeHalf, BulkConversionsMatchScalarForms) {
    std::vector<uint16_t> all(0x10000);
    for (uint32_t i = 0; i < all.size(); ++i) {
        all[i] = uint16_t(i);
    }
    std::vector<float> widened(all.size());
    halfToFloat(all.data(), widened.data(), all.size());
    for (uint32_t i = 0; i < all.size(); ++i) {
        float scalar = halfToFloat(all[i]);
        // Comparing bytes tells -0 from +0, which == would not. Two NaNs count as equal whatever
        // their bits.
        ASSERT_EQ(std::memcmp(&scalar, &widened[i], 4) == 0 || (std::isnan(scalar) && std::isnan(widened[i])), true) << i;
    }
    // With the three rounding cases added below there are 10010 values, a multiple of neither 8
    // nor 16, so a vector loop of either width leaves a remainder to handle.
    auto values = randomValues(10007, 3000.0f, 1);
    values.push_back(0x1.8p-25f);
    values.push_back(65520.0f);
    values.push_back(1.0f + 0x1p-11f);
    std::vector<uint16_t> narrowed(values.size());
    floatToHalf(values.data(), narrowed.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(narrowed[i], floatToHalf(values[i])) << values[i];
    }
}

TEST(MLRuntimeVector, ApproximationsStayWithinAFewUlps) {
    for (float x = -80.0f; x < 80.0f; x += 0.01371f) {
        // A ratio, so the bound is relative: 5e-7 is about four float epsilons. Between -80 and 80
        // the result stays within the normal float range, from about 1.8e-35 to 5.5e34.
        ASSERT_NEAR(platform::accelerate::expApprox(x) / std::exp(double(x)), 1.0, 5e-7) << x;
    }
    for (float x = -6.0f; x < 6.0f; x += 0.001f) {
        ASSERT_NEAR(erfApprox(x), std::erf(double(x)), 5e-7) << x;
    }
    // Multiplying the step spreads the samples evenly over sixteen decades; adding a fixed step
    // would leave the small values almost untested.
    for (float x = 1e-10f; x < 1e6f; x *= 1.0173f) {
        // The bound is absolute where the logarithm is below 1 in size, since a relative one would
        // shrink to nothing near x = 1, and relative beyond that: at 1e-10 it is 2e-5.
        ASSERT_NEAR(log10Approx(x), std::log10(double(x)), 2e-6 * std::max(1.0, std::fabs(std::log10(double(x))))) << x;
    }
}

TEST(MLRuntimeVector, RowKernelsMatchDoublePrecision) {
    // 1 and 7 are shorter than an 8-wide vector, 16 fills whole vectors, and 33 leaves one value
    // over.
    for (std::size_t n : {1u, 7u, 16u, 33u, 1500u}) {
        auto x = randomValues(n, 4.0f, unsigned(n));
        auto gamma = randomValues(n, 1.0f, unsigned(n) + 1);
        auto beta = randomValues(n, 1.0f, unsigned(n) + 2);

        std::vector<float> soft = x;
        // Input and output are the same buffer, so this also checks softmax in place; x keeps the
        // original values for the expected result.
        platform::accelerate::softmax(soft.data(), soft.data(), n);
        double maximum = *std::max_element(x.begin(), x.end()), sum = 0;
        for (float v : x) {
            // Subtracting the maximum keeps each exponent at or below 0, so nothing overflows, and
            // the common factor cancels in the division.
            sum += std::exp(v - maximum);
        }
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(soft[i], std::exp(x[i] - maximum) / sum, 1e-6) << n;
        }

        std::vector<float> normed(n);
        layerNorm(x.data(), normed.data(), n, gamma.data(), beta.data());
        double mean = 0, variance = 0;
        for (float v : x) {
            mean += v;
        }
        mean /= double(n);
        for (float v : x) {
            variance += (v - mean) * (v - mean);
        }
        variance /= double(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The variance is divided by n, not n - 1. The 1e-5 under the root matters for n = 1,
            // where the variance is 0: the quotient is then 0 and the result is just beta.
            double expected = (x[i] - mean) / std::sqrt(variance + 1e-5) * gamma[i] + beta[i];
            ASSERT_NEAR(normed[i], expected, 2e-5 * (1 + std::fabs(expected))) << n;
        }

        std::vector<float> activated = x;
        biasGelu(activated.data(), beta.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            double v = double(x[i]) + beta[i];
            // The expected value is the GELU defined with erf, not its tanh approximation, applied
            // after the bias is added.
            double expected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
            ASSERT_NEAR(activated[i], expected, 1e-6 * (1 + std::fabs(v))) << v;
        }

        double expectedDot = 0;
        for (std::size_t i = 0; i < n; ++i) {
            expectedDot += double(x[i]) * gamma[i];
        }
        // The allowance grows with the square root of the length, as rounding errors of mixed sign
        // roughly do: about 0.0155 for 1500 values.
        ASSERT_NEAR(dot(x.data(), gamma.data(), n), expectedDot, 1e-4 * std::sqrt(double(n)) * 4);
    }
}

TEST(MLRuntimeGemv, EveryPathMatchesTheDoubleProduct) {
    // Odd sizes exercise the four-row blocks, the single rows and the column tails.
    for (auto [rows, cols] : {std::pair<std::size_t, std::size_t>{1, 1}, {5, 17}, {7, 64}, {130, 385}, {64, 1536}}) {
        auto weights = randomValues(rows * cols, 0.1f, unsigned(rows * cols));
        std::vector<half_bits> half(weights.size());
        floatToHalf(weights.data(), half.data(), half.size());
        auto x = randomValues(cols, 1.0f, 3);
        auto bias = randomValues(rows, 1.0f, 4);
        std::vector<double> expected(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            double sum = bias[r];
            for (std::size_t c = 0; c < cols; ++c) {
                // Uses the weights after rounding to half, so the loss from narrowing them isn't
                // counted against the kernel.
                sum += double(halfToFloat(half[r * cols + c])) * x[c];
            }
            expected[r] = sum;
        }
        for (GemvPath path : {GemvPath::portable, GemvPath::avx2, GemvPath::avx512}) {
            // Paths this machine can't run are skipped, since executing unsupported instructions
            // would end the whole test program.
            if (!gemvPathAvailable(path)) {
                continue;
            }
            // Starting from NaN exposes a row the kernel never writes, because a NaN fails
            // ASSERT_NEAR.
            std::vector<float> y(rows, NAN);
            gemvHalfRows(path, half.data(), x.data(), bias.data(), y.data(), 0, rows, cols);
            for (std::size_t r = 0; r < rows; ++r) {
                ASSERT_NEAR(y[r], expected[r], 1e-5 * std::sqrt(double(cols)) + 1e-6) << int(path) << " " << rows;
            }
        }
        std::vector<float> y(rows, NAN);
        // A null bias means none is added, so the bias is taken out of the expected sum again.
        gemvHalf(half.data(), x.data(), nullptr, y.data(), rows, cols);
        for (std::size_t r = 0; r < rows; ++r) {
            ASSERT_NEAR(y[r], expected[r] - bias[r], 1e-5 * std::sqrt(double(cols)) + 1e-6);
        }
    }
}

TEST(MLRuntimeCompute, ParallelForCoversEveryIndexOnceAndNestsSafely) {
    for (std::size_t count : {1u, 3u, 1000u, 100003u}) {
        // Atomic, because an overlap between two workers should show up as a count of 2 and not as
        // a data race.
        std::vector<std::atomic<int>> hits(count);
        parallelFor(count, 7, [&](std::size_t begin, std::size_t end, std::size_t worker) {
            // Callers may use the worker number to index per-thread storage of computeThreads()
            // entries, so it must stay below that count.
            EXPECT_LT(worker, computeThreads());
            for (std::size_t i = begin; i < end; ++i) {
                hits[i].fetch_add(1);
            }
        });
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(hits[i].load(), 1) << i;
        }
    }
    std::atomic<int> inner{0};
    // The inner loops start from inside the outer one's work, where a pool that waited for its own
    // busy threads would hang. 16 outer indices times 10 inner ones make 160.
    parallelFor(16, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            parallelFor(10, 1, [&](std::size_t b, std::size_t e, std::size_t) { inner.fetch_add(int(e - b)); });
        }
    });
    EXPECT_EQ(inner.load(), 160);
}

// A program that ends right after it made the pool ends before the pool's threads have started:
// they must still see the stop, or the exit waits for them forever.
TEST(MLRuntimeCompute, AProgramEndsRightAfterMakingThePool) {
    // This branch runs only in the children started below. Without the mark, each child would run
    // the parent's part and start children of its own.
    if (std::getenv("MURMELO_POOL_EXIT_CHILD")) {
        computeThreads();
        std::exit(0);
    }
    // The link leads to the running test binary, so the child is this same program, with a filter
    // that selects only this test.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=MLRuntimeCompute.AProgramEndsRightAfterMakingThePool";
    char* argv[] = {self.data(), filter.data(), nullptr};
    // The child runs with this process's environment (sanitizer options, library paths) and the mark.
    std::string mark = "MURMELO_POOL_EXIT_CHILD=1";
    // The pointers refer to the environment and to mark, which therefore has to live until the
    // last spawn. The list must end with a null pointer, as argv does.
    std::vector<char*> envp;
    for (char** v = environ; *v; ++v) envp.push_back(*v);
    envp.push_back(mark.data());
    envp.push_back(nullptr);
    // Whether exit comes before the threads have started depends on timing, so a single run could
    // miss it.
    for (int run = 0; run < 10; ++run) {
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // WNOHANG polls without blocking, so a child that hangs can be killed after 20 seconds.
        // The waitpid that follows the kill collects it, leaving no zombie behind.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                FAIL() << "run " << run << ": the program did not end";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
    }
}

TEST(MLRuntimeCompute, SgemmHonoursTranspositionAndLeadingDimensions) {
    // A [2x3] row-major with lda 4, B^T given as [2x3]: C = A B.
    const float a[] = {1, 2, 3, 99, 4, 5, 6, 99};
    // The 99s in a are the fourth column that lda 4 steps over; reading one would throw the sums
    // far off.
    const float bt[] = {1, 0, 1, 0, 1, 0};
    float c[4] = {1, 1, 1, 1};
    // With beta 1 the product is added to the ones already in c: 1 + (1 + 3) = 5, 1 + 2 = 3, 1 +
    // (4 + 6) = 11 and 1 + 5 = 6.
    sgemm(false, true, 2, 2, 3, 1.0f, a, 4, bt, 3, 1.0f, c, 2);
    EXPECT_FLOAT_EQ(c[0], 5);
    EXPECT_FLOAT_EQ(c[1], 3);
    EXPECT_FLOAT_EQ(c[2], 11);
    EXPECT_FLOAT_EQ(c[3], 6);
}

// The sampler's sums must not move by a bit: every term is the C library's expf, added in order.
TEST(MLRuntimeExpSum, TermsAreTheLibrarysExpAndSumsTheSequentialLoop) {
    // Every 4099th float from 0 down to negative infinity and up to 90, then the specials.
    std::vector<float> inputs;
    // 0x80000000 is -0, and for negative floats larger bits mean a larger magnitude, so counting
    // up walks down to negative infinity at 0xff800000. The positive walk goes to 90, past about
    // 88.7 where the float result overflows to infinity.
    for (uint32_t bits = 0x80000000u; bits <= 0xff800000u; bits += 4099) inputs.push_back(std::bit_cast<float>(bits));
    for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(90.0f); bits += 4099) inputs.push_back(std::bit_cast<float>(bits));
    const float inf = std::numeric_limits<float>::infinity();
    // -103.5 still rounds to the smallest subnormal, while -104 falls below half of it and gives
    // 0.
    for (float special : {-inf, inf, std::numeric_limits<float>::quiet_NaN(), -200.0f, 100.0f, -103.5f, -104.0f}) inputs.push_back(special);
    std::vector<float> terms(inputs.size());
    expTerms(inputs.data(), terms.data(), inputs.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const float expected = std::exp(inputs[i]);
        if (std::isnan(expected) ? !std::isnan(terms[i]) : std::bit_cast<uint32_t>(terms[i]) != std::bit_cast<uint32_t>(expected)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << "of " << inputs.size() << (vectorExpInUse() ? " (vector form)" : " (scalar form)");

    // Logits-like rows with forbidden entries, every length around the vector width.
    auto row = randomValues(1000, 4.0f, 5);
    // Index 0 is among the forbidden entries, so at n = 1 the row holds nothing but negative
    // infinity.
    for (size_t i = 0; i < row.size(); i += 7) row[i] = -inf;
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(17), size_t(1000)}) {
        float top = -inf;
        for (size_t i = 0; i < n; ++i) top = row[i] > top ? row[i] : top;
        EXPECT_EQ(largest(-inf, row.data(), n), top) << n;
        // With no finite entry the shift must be 0, since negative infinity minus itself is NaN;
        // the terms are then plain zeros.
        const float shift = std::isfinite(top) ? top : 0.0f;
        // Starts at 0.25 to show that the kernel continues a given sum rather than starting a new
        // one. The doubles are compared exactly, so adding the terms in another order could
        // already fail.
        double expected = 0.25;
        for (size_t i = 0; i < n; ++i) expected += double(std::exp(row[i] - shift));
        EXPECT_EQ(accumulateExpShifted(0.25, row.data(), n, shift), expected) << n;
    }
    const float withNaN[] = {1.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f, -inf, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // A NaN is passed over instead of becoming the maximum or hiding the 3 after it. The next
    // check starts at 5, above the whole row, and must get that start value back.
    EXPECT_EQ(largest(-inf, withNaN, 10), 3.0f);
    EXPECT_EQ(largest(5.0f, withNaN, 10), 5.0f);
}
