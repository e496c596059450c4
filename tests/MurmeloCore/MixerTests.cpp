// The source mixer: pieces go out when every source has delivered a stretch, a source more than
// 8,000 samples behind stops holding the other back, a flush hands out everything, and the sum of
// the sources is clamped.
#include "MurmeloCore/Live/Mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmelo;

namespace {

std::vector<float> constant(size_t count, float value) {
    return std::vector<float>(count, value);
}

struct Expected {
    size_t length;
    int64_t offset;
    float app; // energies; a source without an entry in the piece is -1
    float mic;
};

struct Step {
    Source source;
    size_t count;
    float value;
    int64_t at;
    std::optional<Expected> piece; // what add() answers
};

float energyOf(const Mixer::Piece& piece, Source source) {
    auto found = piece.energy.find(source);
    return found == piece.energy.end() ? -1.0f : found->second;
}

} // namespace

TEST(Mixer, PiecesAcrossUnevenArrivals) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one source passes straight through; later offsets are ignored",
         {{Source::app, 1600, 0.1f, 500, Expected{1600, 500, 16.0f, -1}},
          {Source::app, 800, 0.2f, 99999, Expected{800, 2100, 32.0f, -1}},
          {Source::app, 1, 0.5f, 0, Expected{1, 2900, 0.25f, -1}}}},
        {"a second source holds the first back from its first block on",
         {{Source::mic, 1600, 0.1f, 0, Expected{1600, 0, -1, 16.0f}},
          {Source::app, 1600, 0.1f, 0, std::nullopt},           // the microphone's queue is empty
          {Source::mic, 600, 0.2f, 1600, Expected{600, 1600, 6.0f, 24.0f}}, // what both delivered
          {Source::mic, 1000, 0.1f, 2200, Expected{1000, 2200, 10.0f, 10.0f}}}},
        {"a stalled source is left behind once the lag passes 8,000 samples",
         {{Source::app, 100, 0.1f, 0, Expected{100, 0, 1.0f, -1}},
          {Source::mic, 100, 0.1f, 0, std::nullopt},   // ahead of the application now
          {Source::app, 4000, 0.1f, 0, Expected{100, 100, 1.0f, 1.0f}},
          {Source::app, 4000, 0.1f, 0, std::nullopt},
          {Source::app, 100, 0.1f, 0, std::nullopt},   // 8,000 ahead: still waited out
          {Source::app, 1, 0.1f, 0, Expected{1, 200, 0.01f, 0.0f}},
          {Source::app, 1600, 0.1f, 0, Expected{1600, 201, 16.0f, 0.0f}},
          // The late source's samples join at the head of its queue.
          {Source::mic, 1000, 0.2f, 0, Expected{1000, 1801, 10.0f, 40.0f}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& step = c.steps[i];
            const auto block = constant(step.count, step.value);
            const auto piece = mixer.add(block, step.source, step.at);
            ASSERT_EQ(piece.has_value(), step.piece.has_value());
            if (!piece) continue;
            EXPECT_EQ(piece->samples.size(), step.piece->length);
            EXPECT_EQ(piece->offset, step.piece->offset);
            EXPECT_NEAR(energyOf(*piece, Source::app), step.piece->app, 1e-3);
            EXPECT_NEAR(energyOf(*piece, Source::mic), step.piece->mic, 1e-3);
        }
    }
}

TEST(Mixer, StalledSourceIsSilentInWhatIsHandedOut) {
    Mixer mixer;
    mixer.add(constant(10, 0.1f), Source::mic, 0);
    ASSERT_FALSE(mixer.add(constant(8000, 0.3f), Source::app, 0));
    const auto piece = mixer.add(constant(2000, 0.3f), Source::app, 0);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->samples.size(), 2000u); // all but the newest 8,000
    for (float x : piece->samples) ASSERT_FLOAT_EQ(x, 0.3f);
    EXPECT_EQ(mixer.pending[Source::app].size(), 8000u);
}

TEST(Mixer, FlushHandsOutEverythingAndClamps) {
    Mixer mixer;
    EXPECT_FALSE(mixer.mix(true)); // never received a block

    mixer.pending[Source::app] = constant(3000, 0.1f);
    mixer.pending[Source::mic] = constant(1000, 0.2f);
    const auto piece = mixer.mix(true);
    ASSERT_TRUE(piece);
    ASSERT_EQ(piece->samples.size(), 3000u);
    EXPECT_EQ(piece->offset, 0);
    EXPECT_NEAR(piece->samples[999], 0.3f, 1e-6);
    EXPECT_NEAR(piece->samples[1000], 0.1f, 1e-6); // the application alone
    EXPECT_NEAR(energyOf(*piece, Source::mic), 40.0f, 1e-3);
    EXPECT_TRUE(mixer.pending[Source::app].empty());
    EXPECT_TRUE(mixer.pending[Source::mic].empty());
    EXPECT_EQ(mixer.offset, 3000);
    EXPECT_FALSE(mixer.mix(true)); // empty queues: nothing to hand out

    const float nan = std::numeric_limits<float>::quiet_NaN();
    mixer.pending[Source::app] = {0.8f, -0.8f, 0.3f, nan, std::numeric_limits<float>::infinity()};
    mixer.pending[Source::mic] = {0.5f, -0.5f, 0.2f};
    const auto sum = mixer.mix(true);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->offset, 3000);
    EXPECT_EQ(sum->samples, (std::vector<float>{1.0f, -1.0f, 0.5f, 0.0f, 1.0f}));
}
