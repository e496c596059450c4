#pragma once
// What the vector loops here and in the ML runtime's kernels share: an exp the compiler can
// vectorise (std::exp does not vectorise without -ffast-math) and the run-time choice of vector
// width for a loop.
#include <bit>
#include <cstdint>

// Builds a function for x86-64-v4 and v3 beside the baseline, chosen when the program starts.
// Sanitizer runtimes are not up yet when the clones' resolvers run at load time.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MURMELO_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define MURMELO_CLONES
#endif

namespace platform::accelerate {

// exp with range reduction to [-ln2/2, ln2/2] and a degree-6 polynomial (relative error ~2e-7).
// Inputs are clamped to [-87, 88]: exp(-inf) gives about 1.6e-38, not 0.
inline float expApprox(float x) {
    x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
    float n = (x * 1.44269504089f + 12582912.0f) - 12582912.0f; // round to nearest
    float r = x - n * 0.693359375f + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    int32_t e = static_cast<int32_t>(n) + 127;
    return p * std::bit_cast<float>(static_cast<uint32_t>(e) << 23);
}

} // namespace platform::accelerate
