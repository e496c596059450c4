/*
 * Checks how TapMixer sums interleaved blocks from several streams. A frame goes out once the
 * known streams have all delivered it, once the hold is exceeded, or once the stream it waits for
 * is removed.
 */
#include "Murmelo/Live/TapMixer.h"

#include <gtest/gtest.h>

using murmelo::TapMixer;

namespace {
std::vector<float> push(TapMixer& m, uint32_t stream, std::vector<float> samples, size_t channels = 1) {
    return m.push(stream, samples.data(), samples.size() / channels);
}
// Makes both streams known to the mixer and leaves nothing pending.
void meet(TapMixer& m, uint32_t channels) {
    // The first push passes alone, the second waits for stream 1, and the third releases it.
    const std::vector<float> silence(channels, 0.0f);
    push(m, 1, silence, channels);
    push(m, 2, silence, channels);
    push(m, 1, silence, channels);
}
} // namespace

TEST(TapMixer, OneStreamPassesStraightThrough) {
    TapMixer m(1, 4);
    EXPECT_EQ(push(m, 7, {1, 2, 3}), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(push(m, 7, {4}), (std::vector<float>{4}));
}

TEST(TapMixer, StreamsAreSummedFrameByFrame) {
    TapMixer m(2, 100);
    meet(m, 2);
    EXPECT_TRUE(push(m, 2, {100, 1000, 200, 2000}, 2).empty()) << "waits for stream 1";
    // Frame {4, 40} has no partner yet and waits for {300, 3000}.
    EXPECT_EQ(push(m, 1, {2, 20, 3, 30, 4, 40}, 2), (std::vector<float>{102, 1020, 203, 2030}));
    EXPECT_EQ(push(m, 2, {300, 3000}, 2), (std::vector<float>{304, 3040}));
}

TEST(TapMixer, ALaggingStreamCountsAsSilentPastTheHold) {
    TapMixer m(1, 3);
    meet(m, 1);
    EXPECT_TRUE(push(m, 1, {1, 2, 3}).empty());
    // Stream 2 is paused: beyond 3 frames of hold, stream 1 goes out alone.
    EXPECT_EQ(push(m, 1, {4, 5}), (std::vector<float>{1, 2}));
    EXPECT_EQ(push(m, 2, {10}), (std::vector<float>{13}));
}

TEST(TapMixer, RemovedStreamNoLongerHoldsOthersBack) {
    TapMixer m(1, 100);
    meet(m, 1);
    EXPECT_TRUE(push(m, 1, {5, 6}).empty());
    // Frames 5 and 6 leave with the next push.
    m.remove(2);
    EXPECT_EQ(push(m, 1, {7}), (std::vector<float>{5, 6, 7}));
}
