// Cutting a file's stream into windows at quiet points, the silence rule and the quiet-window gain.
#include "MurmeloCore/Files/WindowCutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace murmelo;

namespace {

// Offsets and lengths below count samples at this rate: 20 s are 320000, a quarter second is 4000.
constexpr int64_t rate = 16000;

std::vector<float> constant(double seconds, float value) { return std::vector<float>(size_t(seconds * rate), value); }

// A loud tone with a stretch of zeros at [quietFrom, quietTo) seconds.
std::vector<float> toneWithGap(double seconds, double quietFrom, double quietTo) {
    std::vector<float> out(size_t(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        out[i] = t >= quietFrom && t < quietTo ? 0.0f : 0.3f * float(std::sin(2 * M_PI * 330.0 * t));
    }
    return out;
}

// Works on its own copy, so the caller's audio stays as it was. The range has to lie within the
// audio, because the iterators are not checked.
std::vector<float> gapIn(std::vector<float> audio, double from, double to) {
    std::fill(audio.begin() + long(from * rate), audio.begin() + long(to * rate), 0.0f);
    return audio;
}

struct Cut {
    int64_t offset;
    int64_t length;
    friend bool operator==(const Cut&, const Cut&) = default;
};

// Feeds the audio in blocks, then flushes, and returns the cuts in order. With a startOffset the
// windows carry positions in the whole stream, so it is subtracted again to find their samples in
// audio.
std::vector<Cut> cutAll(const std::vector<float>& audio, double maxSec, double cutFromSec, size_t block,
                        int64_t startOffset = 0) {
    WindowCutter cutter(startOffset, maxSec, cutFromSec);
    std::vector<Cut> cuts;
    // The samples are compared by their bytes because NaN is not equal to itself, and one case is
    // a stream of NaN.
    auto keep = [&](const AudioWindow& w) {
        // Every window carries exactly its stretch of the stream.
        EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), audio.begin() + (w.offset - startOffset),
                               [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }));
        cuts.push_back({w.offset, int64_t(w.samples.size())});
    };
    for (size_t at = 0; at < audio.size(); at += block) {
        // The last block is shorter when the length is not a multiple of block.
        const size_t n = std::min(block, audio.size() - at);
        for (const auto& w : cutter.append(std::span<const float>(audio.data() + at, n))) keep(w);
    }
    // What append has held back comes out only here; after that the cutter has to be empty, and a
    // second flush gives nothing.
    if (auto last = cutter.flush()) keep(*last);
    EXPECT_FALSE(cutter.flush());
    EXPECT_EQ(cutter.pending(), 0);
    return cuts;
}

} // namespace

TEST(WindowCutter, CutsWindowsWhereTheTableSays) {
    struct Case {
        std::string name;
        std::vector<float> audio;
        double maxSec, cutFromSec;
        int64_t startOffset;
        std::vector<Cut> windows;
    };
    // A window is cut once the maximum is reached, at the centre of the quietest quarter second
    // from cutFromSec on. At one level the first stretch wins: 320000 + 2000 = 322000, and of
    // 496000 samples 174000 are left for the flush. The gap at 24 s gives 384000 + 2000 = 386000,
    // and the cloud limits give 1440000 + 2000. If there is nothing to compare, because the search
    // would start beyond the maximum or no level is finite, the cut falls at the full 480000.
    const std::vector<Case> cases = {
        {"empty stream: no window", {}, 30, 20, 0, {}},
        {"25 s: one window from the flush", constant(25, 0.1f), 30, 20, 0, {{0, 400000}}},
        {"31 s of one level: the earliest stretch wins", constant(31, 0.1f), 30, 20, 0, {{0, 322000}, {322000, 174000}}},
        {"offset carried through", constant(31, 0.1f), 30, 20, 480000, {{480000, 322000}, {802000, 174000}}},
        {"a gap at 24 s: cut in its first quarter second", toneWithGap(40, 24.0, 24.5), 30, 20, 0,
         {{0, 386000}, {386000, 254000}}},
        {"a gap before 20 s is not looked at", gapIn(constant(35, 0.1f), 10.0, 10.5), 30, 20, 0,
         {{0, 322000}, {322000, 238000}}},
        {"cloud limits", constant(125, 0.1f), 120, 90, 0, {{0, 1442000}, {1442000, 558000}}},
        {"cut from beyond the maximum: windows of the maximum", constant(61, 0.1f), 30, 40, 0,
         {{0, 480000}, {480000, 480000}, {960000, 16000}}},
        {"no finite level: the full maximum", constant(31, std::numeric_limits<float>::quiet_NaN()), 30, 20, 0,
         {{0, 480000}, {480000, 16000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cuts must not depend on how the stream arrives: in uneven pieces, in whole seconds,
        // or in a block longer than a full 30 s window.
        for (size_t block : {size_t(1234), size_t(16000), size_t(700000)}) {
            SCOPED_TRACE(block);
            EXPECT_EQ(cutAll(c.audio, c.maxSec, c.cutFromSec, block, c.startOffset), c.windows);
        }
    }
}

TEST(WindowCutter, LocalWindowsStayWithinTheirBounds) {
    // Noise of varying level: every window but the last lasts 20.125 to 29.875 s.
    std::vector<float> audio(size_t(300 * rate));
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    uint32_t state = 3;
    for (size_t i = 0; i < audio.size(); ++i) {
        // The unsigned product wraps around by definition. Its upper 24 bits divided by 2^24 give
        // a value from 0 up to but not including 1, which is then centred on zero.
        state = state * 1664525u + 1013904223u;
        const float level = 0.05f + 0.04f * float(std::sin(double(i) / 9000.0));
        audio[i] = level * (float(state >> 8) / float(1u << 24) - 0.5f);
    }
    const auto cuts = cutAll(audio, 30, 20, 4096);
    ASSERT_GT(cuts.size(), 2u);
    int64_t expected = 0;
    for (size_t k = 0; k < cuts.size(); ++k) {
        EXPECT_EQ(cuts[k].offset, expected);
        expected += cuts[k].length;
        // The last window is whatever the flush finds left, so it may be shorter than the lower
        // bound.
        if (k + 1 < cuts.size()) {
            // A cut is the centre of a 4000-sample stretch lying wholly between 20 s and 30 s, so
            // it keeps 2000 samples from both ends: 320000 + 2000 and 480000 - 2000.
            EXPECT_GE(cuts[k].length, 322000);
            EXPECT_LE(cuts[k].length, 478000);
        }
    }
    // Together with the offsets checked above, this shows that no sample is lost or given out
    // twice.
    EXPECT_EQ(expected, int64_t(audio.size()));
}

TEST(WindowCutter, QuietestCut) {
    const auto flat = constant(2, 0.2f);
    // Too short for one stretch: the end itself.
    EXPECT_EQ(WindowCutter::quietestCut(flat, 1000, 4999), 4999);
    // Equal levels: the first stretch's centre.
    EXPECT_EQ(WindowCutter::quietestCut(flat, 0, 32000), 2000);
    // The result counts from the start of the audio, not from the start of the search: 800 + 2000.
    EXPECT_EQ(WindowCutter::quietestCut(flat, 800, 32000), 2800);
    // Only a strictly quieter stretch replaces the best; the cut is its centre.
    auto dip = flat;
    // The dip is exactly one stretch long, 16000 to 20000, so its centre is 18000.
    for (size_t i = 16000; i < 20000; ++i) dip[i] = 0.01f;
    EXPECT_EQ(WindowCutter::quietestCut(dip, 0, 32000), 18000);
    // A stretch that would end after `to` is not examined.
    EXPECT_EQ(WindowCutter::quietestCut(dip, 0, 15999), 2000);
}

TEST(FileAudio, SilenceAndGain) {
    // No samples count as silence, with a level of 0 and not a division by zero.
    EXPECT_TRUE(FileAudio::isSilent({}, 30));
    EXPECT_EQ(FileAudio::rms({}), 0.0f);
    EXPECT_TRUE(FileAudio::isSilent(constant(30, 0.0f), 30));
    // This pair brackets the limit: a level of 0.0039 is still silent, 0.004 is not.
    EXPECT_TRUE(FileAudio::isSilent(constant(30, 0.0039f), 30));
    EXPECT_FALSE(FileAudio::isSilent(constant(30, 0.004f), 30));
    // A loud second inside a quiet local window: the whole window's level decides.
    auto mostlyQuiet = constant(30, 0.0f);
    std::fill(mostlyQuiet.begin(), mostlyQuiet.begin() + rate, 0.02f); // RMS 0.02 / sqrt(30) = 0.00365
    EXPECT_TRUE(FileAudio::isSilent(mostlyQuiet, 30));
    // Cloud windows go by 30 s slices: one loud slice is enough, the last slice may be short.
    auto cloud = constant(95, 0.0f);
    // The slices start at 0, 30, 60 and 90 s, so the loud second falls into the last one, which is
    // only 5 s long. Its level is 0.05 / sqrt(5) = 0.022, well over the limit.
    std::fill(cloud.end() - rate, cloud.end(), 0.05f);
    EXPECT_FALSE(FileAudio::isSilent(cloud, 30));
    EXPECT_TRUE(FileAudio::isSilent(constant(1, 0.003f), 0)); // slices of one sample each
    EXPECT_FALSE(FileAudio::isSilent(std::vector<float>{0.0f, 0.5f}, 0));

    struct GainCase {
        float peak;
        std::optional<float> gain;
    };
    // The gain lifts the peak to 0.5 but is at most 20: a peak of 0.1 gives 5, while 0.01 would
    // need 50 and gets 20. A peak of 0, or of 0.5 and more, gives no gain, so a window is never
    // turned down.
    for (const auto& c : std::vector<GainCase>{{0.0f, std::nullopt}, {0.01f, 20.0f}, {0.001f, 20.0f}, {0.1f, 5.0f},
                                               {0.4999f, 0.5f / 0.4999f}, {0.5f, std::nullopt}, {0.9f, std::nullopt}}) {
        SCOPED_TRACE(c.peak);
        // The largest sample is negative, so the peak has to be taken without its sign. Looking at
        // positive samples alone would find half of it, and 0.1 would give 10 instead of 5.
        std::vector<float> w = {0.0f, -c.peak, c.peak / 2};
        EXPECT_EQ(FileAudio::gain(w), c.gain);
    }
}

TEST(FileAudio, SavedSecondsComeBackAsTheSamePosition) {
    // Most of these quotients have no exact binary form, so the product may land just below the
    // whole number. Rounding brings back the position, where cutting off could lose a sample.
    for (int64_t x : {int64_t(0), int64_t(1001), int64_t(386123), int64_t(16000) * 7200 + 12345}) {
        EXPECT_EQ(FileAudio::samplePosition(double(x) / 16000), x) << x;
    }
    EXPECT_EQ(FileAudio::samplePosition(95.5), 1528000);
    EXPECT_EQ(FileAudio::samplePosition(0.00003), 0); // 0.48 samples
    // A negative or NaN position starts at 0, and one too large for 64 bits stops at the highest
    // value instead of overflowing in the conversion.
    EXPECT_EQ(FileAudio::samplePosition(-1), 0);
    EXPECT_EQ(FileAudio::samplePosition(std::nan("")), 0);
    EXPECT_EQ(FileAudio::samplePosition(1e300), std::numeric_limits<int64_t>::max());
}
