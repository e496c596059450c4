/*
 * Checks the state around a decoding run: the verdict on whether a result needs a fallback, the
 * empty result, and the input arrays with their masks. The mask tests build inputs with
 * makeInputs, copy the masks, call reset with a prefilled size and a context length, and let
 * expectMasks compare each slot with a simple model of the rule. Array handles share their
 * elements, so reset has to write in place.
 */
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/DecodingState.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ondrel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

TEST(DecodingFallbackTest, VerdictTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    DecodingOptions defaults;
    DecodingOptions noThresholds({.compressionRatioThreshold = std::nullopt, .logProbThreshold = std::nullopt,
                                  .firstTokenLogProbThreshold = std::nullopt, .noSpeechThreshold = std::nullopt});
    DecodingOptions noSilence({.noSpeechThreshold = std::nullopt});
    struct Case {
        const char* name;
        // Held by reference, so the three option objects above must outlive the table.
        const DecodingOptions& options;
        bool firstTokenTooLow;
        float noSpeech, compression, avgLogProb;
        // The pair is needsFallback and the reason; nullopt means that no rule applied and the
        // result stands.
        std::optional<std::pair<bool, std::string>> expected;
    };
    // The rules run in a fixed order and the first match decides: first token, silence,
    // compression, average log probability. In the second row 0.9 > 0.6 gives silence with no
    // fallback, although 10.0 > 2.4 and -5.0 < -1.0 would both ask for one. Comparisons are
    // strict, and since NaN compares false it triggers no rule and lets the following ones decide.
    // The first-token flag is computed by the caller, so it counts even with its threshold
    // cleared.
    const Case cases[] = {
        {"first token wins", defaults, true, 0.9f, 10.0f, -5.0f, {{true, "firstTokenLogProbThreshold"}}},
        {"silence stops later rules", defaults, false, 0.9f, 10.0f, -5.0f, {{false, "silence"}}},
        {"silence at the threshold is not silence", defaults, false, 0.6f, 1.0f, -0.5f, std::nullopt},
        {"compression above", defaults, false, 0.1f, 2.5f, -5.0f, {{true, "compressionRatioThreshold"}}},
        {"compression equal is strict", noSilence, false, 0.0f, 2.4f, -0.5f, std::nullopt},
        {"log prob below", defaults, false, 0.1f, 1.0f, -1.01f, {{true, "logProbThreshold"}}},
        {"log prob equal is strict", defaults, false, 0.1f, 1.0f, -1.0f, std::nullopt},
        {"no thresholds", noThresholds, false, 1.0f, 100.0f, -100.0f, std::nullopt},
        {"no thresholds, first token", noThresholds, true, 0.0f, 0.0f, 0.0f, {{true, "firstTokenLogProbThreshold"}}},
        {"NaN log prob", defaults, false, 0.0f, 1.0f, nan, std::nullopt},
        {"NaN everywhere", defaults, false, nan, nan, nan, std::nullopt},
        {"NaN silence falls through", defaults, false, nan, 3.0f, 0.0f, {{true, "compressionRatioThreshold"}}},
    };
    for (const auto& c : cases) {
        auto verdict = DecodingFallback::make(c.options, c.firstTokenTooLow, c.noSpeech, c.compression, c.avgLogProb);
        // Both sides must agree on presence before the block below may dereference the expected
        // value.
        ASSERT_EQ(verdict.has_value(), c.expected.has_value()) << c.name;
        if (verdict) {
            EXPECT_EQ(verdict->needsFallback, c.expected->first) << c.name;
            EXPECT_EQ(verdict->fallbackReason, c.expected->second) << c.name;
        }
    }
}

TEST(DecodingResultTest, EmptyResults) {
    const auto& empty = DecodingResult::emptyResults();
    EXPECT_TRUE(empty.text.empty());
    EXPECT_TRUE(empty.language.empty());
    EXPECT_TRUE(empty.tokens.empty());
    EXPECT_TRUE(empty.tokenLogProbs.empty());
    EXPECT_TRUE(empty.languageProbs.empty());
    EXPECT_EQ(empty.avgLogProb, 0);
    EXPECT_FALSE(empty.fallback.has_value());
    EXPECT_FALSE(empty.cache.has_value());
    EXPECT_FALSE(empty.timings.has_value());
}

namespace {

// Inputs as the decoder prepares them, for E = 4, S = sequence, W = 6.
DecodingInputs makeInputs(int64_t sequence, std::vector<int64_t> prompt = {50258, 50259}) {
    using T = MLMultiArrayDataType;
    MLMultiArray update({1, sequence}, T::int32);
    // Together with the padding loop this is the state that reset(0, sequence) leaves: slot 0
    // marked for update, and the slots after it masked with -10000.
    update.setValue(0, 1);
    MLMultiArray padding({1, sequence}, T::float16);
    for (int64_t i = 1; i < sequence; ++i) padding.setValue(i, -10000);
    return DecodingInputs(std::move(prompt), MLMultiArray({1}, T::int32), MLMultiArray({1}, T::int32),
                          MLMultiArray({1, 4, 1, sequence}, T::float16), MLMultiArray({1, 4, 1, sequence}, T::float16),
                          MLMultiArray({sequence, 6}, T::float16), update, padding,
                          MLMultiArray({1, 4, 1, sequence}, T::float16), MLMultiArray({1, 4, 1, sequence}, T::float16));
}

// The expected masks after a reset with prefilled size p and context n over masks of `length`.
void expectMasks(const DecodingInputs& inputs, int64_t p, int64_t n, const std::vector<double>& updateBefore,
                 const std::vector<double>& paddingBefore) {
    auto update = inputs.kvCacheUpdateMask().toVector<double>();
    auto padding = inputs.decoderKeyPaddingMask().toVector<double>();
    int64_t length = static_cast<int64_t>(update.size());
    // The number of slots reset may touch: the context length, cut to the mask size. With n = 448
    // over 16 slots it is 16, with n = 10 over 224 it is 10.
    int64_t reset = std::min(n, length);
    for (int64_t i = 0; i < length; ++i) {
        if (i >= reset) {
            EXPECT_EQ(update[i], updateBefore[i]) << "untouched update " << i;
            EXPECT_EQ(padding[i], paddingBefore[i]) << "untouched padding " << i;
            continue;
        }
        // Slots up to and including p are open. For p = 3 that is slots 0 to 3, and for a p past
        // the end all the slots that were reset.
        EXPECT_EQ(padding[i], i <= p ? 0.0 : -10000.0) << "padding " << i << " p=" << p << " n=" << n;
        // Exactly one reset slot is marked. A p beyond the range falls back to the last one, so p
        // = 300 with n = 224 marks slot 223. When reset is 0 the loop does not get this far, so
        // the index -1 is not used.
        EXPECT_EQ(update[i], i == std::min(p, reset - 1) ? 1.0 : 0.0) << "update " << i << " p=" << p << " n=" << n;
    }
    // The cache length keeps p as given, even where the mask position was cut.
    EXPECT_EQ(inputs.cacheLength().value(0), static_cast<double>(p));
}

} // namespace

TEST(DecodingInputsTest, ResetSetsMasksAndCacheLength) {
    struct Case {
        int64_t p, n;
    };
    // After the ordinary case come the first slot, a p past the end, the last slot, a context
    // shorter than the masks, and a context of 0, which leaves both masks alone but still stores p
    // = 5.
    for (auto c : {Case{3, 224}, Case{0, 224}, Case{300, 224}, Case{223, 224}, Case{5, 10}, Case{5, 0}}) {
        auto inputs = makeInputs(224);
        // toVector gives a copy of the values. Another array handle would follow the reset and
        // make the comparison with the earlier state meaningless.
        auto update = inputs.kvCacheUpdateMask().toVector<double>();
        auto padding = inputs.decoderKeyPaddingMask().toVector<double>();
        inputs.reset(c.p, c.n);
        expectMasks(inputs, c.p, c.n, update, padding);
    }
}

TEST(DecodingInputsTest, SecondResetLeavesOnlyItsOwnState) {
    auto first = makeInputs(32);
    first.reset(20, 32);
    // Going back from 20 to 4 must clear the mark at slot 20 and mask slots 5 to 20 again; a reset
    // that only added to the masks would leave them open.
    first.reset(4, 32);
    auto fresh = makeInputs(32);
    fresh.reset(4, 32);
    EXPECT_EQ(first.kvCacheUpdateMask().toVector<double>(), fresh.kvCacheUpdateMask().toVector<double>());
    EXPECT_EQ(first.decoderKeyPaddingMask().toVector<double>(), fresh.decoderKeyPaddingMask().toVector<double>());
    EXPECT_EQ(first.cacheLength().value(0), 4);
}

TEST(DecodingInputsTest, ResetClampsToTheMasks) {
    // A sample length above the decoder's sequence length must not write past the masks.
    for (auto [p, n] : {std::pair<int64_t, int64_t>{3, 224}, {100, 448}, {0, -5}}) {
        auto inputs = makeInputs(16);
        auto update = inputs.kvCacheUpdateMask().toVector<double>();
        auto padding = inputs.decoderKeyPaddingMask().toVector<double>();
        inputs.reset(p, n);
        // A context of -5 is expected to act like 0: no slot changes, and only the cache length is
        // written.
        expectMasks(inputs, p, std::max<int64_t>(n, 0), update, padding);
        EXPECT_EQ(inputs.kvCacheUpdateMask().count(), 16);
    }
    auto large = makeInputs(16);
    large.reset(100, 448);
    auto update = large.kvCacheUpdateMask().toVector<double>();
    // Position 100 lies past the 16 slots, so the mark lands on slot 15, and the padding there is
    // open.
    EXPECT_EQ(update[15], 1);
    EXPECT_EQ(large.decoderKeyPaddingMask().value(15), 0);
}

TEST(DecodingInputsTest, ResetLeavesCachesAndPromptAndSharesArrays) {
    auto inputs = makeInputs(8);
    inputs.keyCache().setValue(3, 0.5);
    inputs.inputIds().setValue(0, 42);
    MLMultiArray held = inputs.kvCacheUpdateMask(); // a second handle on the same elements
    // Had reset put new arrays in place of the old ones, held would still show the earlier mask
    // and the check on its slot 2 would fail.
    inputs.reset(2, 8);
    EXPECT_EQ(inputs.keyCache().value(3), 0.5);
    EXPECT_EQ(inputs.inputIds().value(0), 42);
    EXPECT_EQ(inputs.initialPrompt(), (std::vector<int64_t>{50258, 50259}));
    EXPECT_EQ(held.value(2), 1);

    DecodingInputsType& generic = inputs;
    // initialPrompt gives access to the stored vector itself, so a change made through the base
    // type is visible in the concrete object.
    generic.initialPrompt().push_back(7);
    EXPECT_EQ(inputs.initialPrompt().back(), 7);
    generic.reset(0, 8);
    EXPECT_EQ(inputs.cacheLength().value(0), 0);
    // The mark moves from slot 2 to slot 0, again seen through the handle taken before either
    // reset.
    EXPECT_EQ(held.value(0), 1);
    EXPECT_EQ(held.value(2), 0);
}

TEST(AudioChunkTest, KeepsItsValues) {
    AudioChunk chunk{480000, {0.1f, -0.2f}};
    EXPECT_EQ(chunk.seekOffsetIndex, 480000);
    EXPECT_EQ(chunk.audioSamples.size(), 2u);
}
