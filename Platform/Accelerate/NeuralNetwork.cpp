/*
 * Turns score vectors into probabilities, log-probabilities, one log-sum or the best entries. The
 * exponential routines first find the largest input and work on differences from it, so exp gets
 * no positive argument and cannot overflow; that maximum also shows when there is no finite
 * result. softmax trades some precision for speed with expApprox and float sums, while logSoftmax
 * and logSumExp use std::exp and sum in double.
 */
#include "Platform/Accelerate/NeuralNetwork.h"

#include "Platform/Accelerate/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::accelerate {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// Largest finite-or-infinite value, skipping NaN; -inf when there is none.
float largest(const float* x, size_t n) {
    float best = negativeInfinity;
    for (size_t i = 0; i < n; ++i) {
        if (x[i] > best) best = x[i];
    }
    return best;
}

} // namespace

void linear(const float* x, float* y, size_t n, float alpha) {
    for (size_t i = 0; i < n; ++i) y[i] = alpha * x[i];
}

MURMELO_CLONES void softmax(const float* x, float* y, size_t n) {
    if (n == 0) return;
    float top = negativeInfinity;
    for (size_t i = 0; i < n; ++i) top = x[i] > top ? x[i] : top;
    if (!std::isfinite(top)) {
        // All -inf: no distribution. +inf: the limit is undefined as well.
        std::fill(y, y + n, std::numeric_limits<float>::quiet_NaN());
        return;
    }
    // Sixteen partial sums let the compiler keep several vector accumulators without -ffast-math.
    float partial[16] = {};
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (size_t j = 0; j < 16; ++j) {
            // expApprox clamps its input at -87 and would leave a forbidden entry a tiny positive
            // weight, so negative infinity is mapped to exactly 0.
            const float e = x[i + j] == negativeInfinity ? 0.0f : expApprox(x[i + j] - top);
            y[i + j] = e;
            partial[j] += e;
        }
    }
    float total = 0.0f;
    for (; i < n; ++i) {
        const float e = x[i] == negativeInfinity ? 0.0f : expApprox(x[i] - top);
        y[i] = e;
        total += e;
    }
    for (size_t j = 0; j < 16; ++j) total += partial[j];
    // The largest input alone adds exp(0) = 1, so total cannot be zero.
    const float scale = 1.0f / total;
    for (size_t k = 0; k < n; ++k) y[k] *= scale;
}

void logSoftmax(const float* x, float* y, size_t n) {
    const float top = largest(x, n);
    if (!std::isfinite(top)) {
        std::fill(y, y + n, std::numeric_limits<float>::quiet_NaN());
        return;
    }
    double total = 0;
    for (size_t i = 0; i < n; ++i) total += double(std::exp(x[i] - top));
    // For {0, 0} top is 0 and total 2, so shift and both negated outputs are about 0.693.
    const float shift = top + float(std::log(total));
    for (size_t i = 0; i < n; ++i) y[i] = x[i] - shift;
}

float logSumExp(const float* x, size_t n) {
    const float top = largest(x, n);
    // Empty or all-forbidden input leaves here as negative infinity; positive infinity is passed
    // through.
    if (!std::isfinite(top)) return top;
    double total = 0;
    for (size_t i = 0; i < n; ++i) total += double(std::exp(x[i] - top));
    return top + float(std::log(total));
}

float maximum(const float* x, size_t n) { return largest(x, n); }

size_t argmax(const float* x, size_t n) {
    size_t best = 0;
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i])) continue;
        // found lets the first number replace index 0 even when x[0] is NaN, against which any
        // comparison is false: {NaN, 1, 3} picks index 1, then 2.
        if (!found || x[i] > x[best]) {
            best = i;
            found = true;
        }
    }
    return best;
}

std::vector<TopKEntry> topK(const float* x, size_t n, size_t k) {
    k = std::min(k, n);
    auto before = [](const TopKEntry& a, const TopKEntry& b) {
        const bool aNaN = std::isnan(a.value), bNaN = std::isnan(b.value);
        if (aNaN != bNaN) return bNaN;
        if (!aNaN && a.value != b.value) return a.value > b.value;
        return a.index < b.index;
    };
    std::vector<TopKEntry> best;
    if (k == 0) return best;
    if (k > 64) {
        best.resize(n);
        for (size_t i = 0; i < n; ++i) best[i] = {x[i], int32_t(i)};
        std::partial_sort(best.begin(), best.begin() + std::ptrdiff_t(k), best.end(), before);
        best.resize(k);
        return best;
    }
    // Few wanted (the sampler asks for 5): one pass keeping a sorted list of the best so far.
    best.reserve(k + 1);
    for (size_t i = 0; i < n; ++i) {
        const TopKEntry entry{x[i], int32_t(i)};
        // With k = 2, {1, 3, 2} builds {3, 1}; then 2 goes in before 1 and 1 is dropped. A later
        // tie with the last entry has the higher index and is skipped.
        if (best.size() == k && !before(entry, best.back())) continue;
        best.insert(std::upper_bound(best.begin(), best.end(), entry, before), entry);
        if (best.size() > k) best.pop_back();
    }
    return best;
}

} // namespace platform::accelerate
