#pragma once
// Running sums of exp(x[i] - shift) in double precision that equal, bit for bit, the plain loop
//     for (i = 0; i < n; ++i) total += double(std::exp(x[i] - shift));
// The sampler's log-sum-exp over a whole vocabulary runs once per decoded token; a scalar expf per
// logit made it the largest cost outside the model.
//
// The terms come from a vector form of the C library's own expf algorithm (glibc's table-driven
// form, with the fused multiply-adds of its AVX2/FMA build), and are added one by one in index
// order, so nothing but the speed changes. The vector form is used only on CPUs with AVX2 and FMA
// (where glibc picks that build) and only after a check at first use finds it equal to std::exp;
// otherwise every term is std::exp itself.
#include <cstddef>

namespace platform::ml::runtime {

// max(start, the largest of x), NaN skipped: what `if (x[i] > best) best = x[i]` leaves, up to
// the sign of a zero.
float largest(float start, const float* x, std::size_t n);

// total + Σ double(std::exp(x[i] - shift)), summed in index order.
double accumulateExpShifted(double total, const float* x, std::size_t n, float shift);

// y[i] = exp(x[i]) by the form accumulateExpShifted uses (tests compare it with std::exp).
void expTerms(const float* x, float* y, std::size_t n);
// Whether the vector form is in use.
bool vectorExpInUse();

} // namespace platform::ml::runtime
