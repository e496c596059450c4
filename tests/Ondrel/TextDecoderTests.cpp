/*
 * Checks the text decoder step by step against a scripted model, whose predictions are chosen per
 * cache position and whose received inputs are recorded. A harness wires tokenizer, scripted model
 * and decoder together, and tests then run the same path: prepare the inputs, prefill them with
 * the prompt, and decode with a greedy sampler. The inputs carry the state between these calls,
 * namely the prompt, the cache length, the two masks and the key and value caches, so the order
 * matters. The tests compare the recorded steps and the result with values worked out by hand, and
 * cover loop limits, logits filters, progress callbacks, language choice, errors and cancellation.
 */
#include "Ondrel/Decoding/TextDecoder.h"

#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Core/TranscriptionResult.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "support/EngineLogCapture.h"
#include "support/FakeStages.h"
#include "support/FakeTokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>

using namespace ondrel;
using platform::ml::Float16;
using platform::ml::MLMultiArray;
using testsupport::DecoderShape;
using testsupport::FakePrefill;
using testsupport::ScriptedDecoder;

namespace {

// Mask value of a closed cache position, where 0 means open. The number has an exact half
// precision form, 8192 * (1 + 226/1024) = 10000, so tests can compare it for equality after a
// round trip through Float16.
constexpr float masked = -10000.0f;

DecodingOptions makeOptions(DecodingOptions::Arguments arguments = {}) { return DecodingOptions(arguments); }

// Member order matters here, because members are initialised in the order of declaration: the
// special tokens and V read the tokenizer, and the encoder output takes its shape from the
// scripted model.
struct Harness {
    std::shared_ptr<WhisperTokenizer> tokenizer = testsupport::fakeTokenizer();
    SpecialTokens s = tokenizer->specialTokens();
    int64_t V = testsupport::vocabularySize(*tokenizer);
    ScriptedDecoder fake;
    std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
    MLMultiArray encoderOutput;
    std::vector<std::function<void()>> deferred;

    // Whatever vocabulary size the caller's shape carries is replaced by that of the fake
    // tokenizer, so the logits have one entry for each token id.
    explicit Harness(DecoderShape shape = {}, bool multilingual = true)
        : fake(withVocabulary(shape, testsupport::vocabularySize(*testsupport::fakeTokenizer()))),
          encoderOutput(testsupport::halfArray({1, fake.shape().encoderWidth, 1, fake.shape().windowSize})) {
        decoder->setModel(fake.model());
        decoder->setTokenizer(tokenizer);
        decoder->setIsModelMultilingual(multilingual);
        // Progress tasks run inline on the decoding thread. A callback's answer is therefore in
        // place before decoding goes on, which makes the number of steps after a stop predictable.
        decoder->setCallbackRunner([](std::function<void()> task) { task(); });
    }

    static DecoderShape withVocabulary(DecoderShape shape, int64_t V) {
        shape.vocabularySize = V;
        return shape;
    }

    // Offsets used in this file stay below 100, so these ids run from 300 to at most 399.
    int64_t text(int64_t i) const { return 300 + i; } // plain text tokens
    int64_t lang(const char* code) const { return testsupport::languageToken(*tokenizer, code); }
    // Timestamps are counted in steps of 0.02 seconds from the first time token: ts(50) stands for
    // 1.0 second.
    int64_t ts(int64_t i) const { return s.timeTokenBegin + i; }

    std::shared_ptr<DecodingInputs> prepared() { return decoder->prepareDecoderInputs({s.startOfTranscriptToken}); }
    // Prefilling changes the prepared inputs in place, so the object returned is the one that
    // prepared() made. Each call starts from fresh caches and masks.
    std::shared_ptr<DecodingInputs> prefilled(const DecodingOptions& options) {
        auto inputs = prepared();
        decoder->prefillDecoderInputs(*inputs, options);
        return inputs;
    }
    // A new sampler is built for each call, so no sampler state passes from one window to the
    // next. The inputs are not renewed: a second call on the same inputs needs a reset first.
    DecodingResult decode(DecodingInputs& inputs, const DecodingOptions& options, const TextDecodingCallback& callback = {}) {
        GreedyTokenSampler sampler(Float16(options.temperature), options.topK, s.endToken, 1);
        return decoder->decodeText(encoderOutput, inputs, sampler, options, callback);
    }
};

std::vector<float> maskValues(const MLMultiArray& a) { return a.toVector<float>(); }

// Element (row, position) of a [1, E, 1, S] cache.
float cacheAt(const MLMultiArray& cache, int64_t row, int64_t position) { return float(cache.value(std::vector<int64_t>{0, row, 0, position})); }

// Runs the callable and hands back the WhisperError it throws, so that a test can compare kind and
// message. If nothing is thrown, a non-fatal failure is recorded and a placeholder error returned,
// which lets the caller's comparison still run. Exceptions of other types are not caught and reach
// the test framework.
template <typename F>
WhisperError catchError(F&& f) {
    try {
        f();
    } catch (const WhisperError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a WhisperError";
    return WhisperError::initializationError("none");
}

} // namespace

TEST(TextDecoderInputs, PreparedInputsOpenOnlyPositionZero) {
    Harness h;
    // These sizes come from the default shape of the scripted model: 4 cache rows, 224 positions,
    // a window of 10 frames and an encoder width of 8. The literal numbers in later tests rest on
    // them.
    EXPECT_EQ(h.decoder->kvCacheEmbedDim(), 4);
    EXPECT_EQ(h.decoder->kvCacheMaxSequenceLength(), 224);
    EXPECT_EQ(h.decoder->windowSize(), 10);
    EXPECT_EQ(h.decoder->embedSize(), 8);
    EXPECT_EQ(h.decoder->logitsSize(), h.V);
    EXPECT_TRUE(h.decoder->supportsWordTimestamps());

    auto inputs = h.prepared();
    EXPECT_EQ(inputs->initialPrompt(), std::vector<int64_t>{h.s.startOfTranscriptToken});
    EXPECT_EQ(inputs->inputIds().value(0), 0);
    EXPECT_EQ(inputs->cacheLength().value(0), 0);
    // The update mask has a single 1, at the position the next step writes. The padding mask is 0
    // for each position the step may attend to, which at the start is that same position.
    std::vector<int32_t> update(224, 0);
    update[0] = 1;
    std::vector<float> padding(224, masked);
    padding[0] = 0;
    EXPECT_EQ(inputs->kvCacheUpdateMask().toVector<int32_t>(), update);
    EXPECT_EQ(maskValues(inputs->decoderKeyPaddingMask()), padding);
    // Checks the stored bits, not just the converted value: sign 1, exponent field 28 and mantissa
    // 226 give 0xF0E2, which is -10000.
    EXPECT_EQ(inputs->decoderKeyPaddingMask().data<Float16>()[5].bits(), 0xF0E2);
    // One row for each token position and one column for each encoder frame.
    EXPECT_EQ(inputs->alignmentWeights().shape(), (platform::ml::MLShape{224, 10}));
    EXPECT_EQ(inputs->keyCache().shape(), (platform::ml::MLShape{1, 4, 1, 224}));

    // Without a model there are no dimensions to read. The cache width is the first one needed, so
    // its message is the one that surfaces.
    TextDecoder unloaded;
    EXPECT_EQ(catchError([&] { unloaded.prepareDecoderInputs({1}); }),
              WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim"));
    EXPECT_FALSE(unloaded.supportsWordTimestamps());
}

TEST(TextDecoderInputs, PromptAssembly) {
    Harness h;
    const auto& s = h.s;
    std::vector<int64_t> longPrompt;
    for (int i = 0; i < 150; ++i) longPrompt.push_back(h.text(i % 50));
    // Both special ids are placed inside the part that is kept, at indexes 145 and 100, so the
    // test shows that they are filtered out and not merely cut off.
    longPrompt[150 - 5] = s.endToken;
    longPrompt[150 - 50] = s.timeTokenBegin + 3;
    std::vector<int64_t> expectedPrevious = {s.startOfPreviousToken};
    // The last 111 ids, indexes 39 to 149, are looked at before special tokens are dropped. Two of
    // them are special, so 109 remain, and the start-of-previous token in front makes 110.
    // Filtering first and trimming second would give a longer list.
    for (int i = 150 - 111; i < 150; ++i) {
        if (longPrompt[size_t(i)] < s.specialTokenBegin) expectedPrevious.push_back(longPrompt[size_t(i)]);
    }
    ASSERT_EQ(expectedPrevious.size(), 110u); // the start-of-previous token and 109 tokens

    std::vector<int64_t> prefix;
    for (int i = 0; i < 200; ++i) prefix.push_back(h.text(i % 90));
    std::vector<int64_t> expectedPrefix = {s.startOfTranscriptToken, h.lang("en"), s.transcribeToken, s.timeTokenBegin};
    // Of the 200 prefix tokens the last 112 survive, half of the 224 positions, and they follow
    // the task and timestamp tokens.
    expectedPrefix.insert(expectedPrefix.end(), prefix.end() - 112, prefix.end());

    auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        bool multilingual;
        // An empty optional means no options at all, which leaves the prompt as the start token
        // alone. That differs from default options, which add language, task and timestamp tokens
        // on a multilingual model.
        std::optional<DecodingOptions> options;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"language set", true, makeOptions({.language = "de"}), {s.startOfTranscriptToken, h.lang("de"), s.transcribeToken, s.timeTokenBegin}},
        {"no language", true, makeOptions(), {s.startOfTranscriptToken, s.englishToken, s.transcribeToken, s.timeTokenBegin}},
        {"unknown code", true, makeOptions({.language = "xx"}), {s.startOfTranscriptToken, s.englishToken, s.transcribeToken, s.timeTokenBegin}},
        {"translate", true, makeOptions({.task = DecodingTask::translate, .language = "fr", .withoutTimestamps = true}),
         {s.startOfTranscriptToken, h.lang("fr"), s.translateToken, s.noTimestampsToken}},
        {"English only, no timestamps", false, makeOptions({.language = "de", .withoutTimestamps = true}), {s.startOfTranscriptToken, s.noTimestampsToken}},
        {"previous text", true, makeOptions({.promptTokens = longPrompt}),
         join(expectedPrevious, {s.startOfTranscriptToken, s.englishToken, s.transcribeToken, s.timeTokenBegin})},
        {"prefix", true, makeOptions({.prefixTokens = prefix}), expectedPrefix},
        {"no options", true, std::nullopt, {s.startOfTranscriptToken}},
    };
    for (const auto& c : cases) {
        // The same decoder serves each case, so the flag is set anew every time. The inputs are
        // made anew as well, because prefilling rewrites their prompt.
        h.decoder->setIsModelMultilingual(c.multilingual);
        auto inputs = h.prepared();
        // Compares addresses: the call returns the object it was given, not a copy.
        EXPECT_EQ(&h.decoder->prefillDecoderInputs(*inputs, c.options), inputs.get()) << c.name;
        EXPECT_EQ(inputs->initialPrompt(), c.expected) << c.name;
        // No prefill model is attached here, so assembling a prompt must leave the cache
        // untouched: length 0, position 0 marked for writing and position 1 still closed.
        EXPECT_EQ(inputs->cacheLength().value(0), 0) << c.name;
        EXPECT_EQ(inputs->kvCacheUpdateMask().value(0), 1) << c.name;
        EXPECT_EQ(inputs->decoderKeyPaddingMask().value(1), masked) << c.name;
    }

    TextDecoder noTokenizer;
    noTokenizer.setModel(h.fake.model());
    // The inputs are prepared by the harness's decoder, so the missing tokenizer is what makes the
    // call fail.
    auto inputs = h.prepared();
    EXPECT_EQ(catchError([&] { noTokenizer.prefillDecoderInputs(*inputs, makeOptions()); }), WhisperError::tokenizerUnavailable());
}

TEST(TextDecoderInputs, PrefilledCacheFillsTheFirstPositions) {
    Harness h;
    // The fake gives 4 rows, matching the decoder's cache width, and 3 positions. These stand for
    // the first three prompt tokens: start, language and task.
    FakePrefill prefillModel(4, 3);
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    prefill->setModel(prefillModel.model());
    h.decoder->setPrefillData(prefill);

    auto inputs = h.prefilled(makeOptions({.language = "de"}));
    EXPECT_EQ(inputs->cacheLength().value(0), 3);
    for (int64_t r = 0; r < 4; ++r) {
        for (int64_t p = 0; p < 3; ++p) {
            EXPECT_EQ(cacheAt(inputs->keyCache(), r, p), FakePrefill::prefillKey(p, r));
            EXPECT_EQ(cacheAt(inputs->valueCache(), r, p), FakePrefill::prefillValue(p, r));
        }
        // Position 3 belongs to the first real decoding step, so prefilling must leave it at zero.
        EXPECT_EQ(cacheAt(inputs->keyCache(), r, 3), 0.0f);
    }
    // After 3 prefilled positions the next write goes to index 3. The padding mask opens 0 to 3,
    // the three filled positions and the one about to be written.
    std::vector<int32_t> update(224, 0);
    update[3] = 1;
    std::vector<float> padding(224, masked);
    for (int p = 0; p <= 3; ++p) padding[size_t(p)] = 0;
    EXPECT_EQ(inputs->kvCacheUpdateMask().toVector<int32_t>(), update);
    EXPECT_EQ(maskValues(inputs->decoderKeyPaddingMask()), padding);

    // An English-only decoder ignores the translate task: the prefill model gets task 0 and the
    // English token. The multilingual call after it sends task 1 with French.
    h.decoder->setIsModelMultilingual(false);
    h.prefilled(makeOptions({.task = DecodingTask::translate, .withoutTimestamps = true}));
    h.decoder->setIsModelMultilingual(true);
    h.prefilled(makeOptions({.task = DecodingTask::translate, .language = "fr"}));
    // Each pair is the task, 0 for transcribe or 1 for translate, followed by the language token,
    // in the order of the three calls above.
    EXPECT_EQ(prefillModel.calls(), (std::vector<std::pair<int32_t, int32_t>>{
                                        {0, int32_t(h.lang("de"))}, {0, int32_t(h.s.englishToken)}, {1, int32_t(h.lang("fr"))}}));

    // Previous text, or the options switching the cache off: no prefill.
    auto withPrompt = h.prefilled(makeOptions({.promptTokens = std::vector<int64_t>{h.text(1)}}));
    auto withoutCache = h.prefilled(makeOptions({.usePrefillCache = false}));
    EXPECT_EQ(prefillModel.calls().size(), 3u);
    EXPECT_EQ(withPrompt->cacheLength().value(0), 0);
    EXPECT_EQ(withoutCache->kvCacheUpdateMask().value(0), 1);

    // A prefill model that gives no values is an engine error, not a crash.
    FakePrefill broken(4, 3, false);
    // The decoder shares ownership of this prefill object, so swapping its model takes effect
    // without attaching it again.
    prefill->setModel(broken.model());
    auto fresh = h.prepared();
    EXPECT_EQ(catchError([&] { h.decoder->prefillDecoderInputs(*fresh, makeOptions()); }).kind(), WhisperError::Kind::prefillFailed);
    // The length stays 0 after the failure, so the inputs do not claim cache positions that were
    // not filled.
    EXPECT_EQ(fresh->cacheLength().value(0), 0);
    // A failing prediction passes through.
    prefillModel.stage().failPredictions("prefill broke");
    prefill->setModel(prefillModel.model());
    // The platform's own error type arrives unchanged here and is not wrapped in a WhisperError,
    // so catchError would not catch it.
    EXPECT_THROW(h.decoder->prefillDecoderInputs(*fresh, makeOptions()), platform::ml::MLModelError);
}

TEST(TextDecoderInputs, CacheAndAlignmentUpdatesTouchOnlyTheirPositions) {
    Harness h;
    auto inputs = h.prepared();
    // One column of four rows, with different numbers in each row and the opposite sign in the
    // value slice. A mix-up of rows, or of the two caches, would show in the scan below.
    auto key = testsupport::halfArray({1, 4, 1, 1}, {1, 2, 3, 4});
    auto value = testsupport::halfArray({1, 4, 1, 1}, {-1, -2, -3, -4});
    TextDecoding::updateKVCache(inputs->keyCache(), key, inputs->valueCache(), value, 7);
    for (int64_t r = 0; r < 4; ++r) {
        for (int64_t p = 0; p < 224; ++p) {
            EXPECT_EQ(cacheAt(inputs->keyCache(), r, p), p == 7 ? float(r + 1) : 0.0f);
            EXPECT_EQ(cacheAt(inputs->valueCache(), r, p), p == 7 ? -float(r + 1) : 0.0f);
        }
    }
    // Positions past the cache and slices wider than it are skipped.
    auto before = inputs->keyCache().toVector<float>();
    // Index 224 is one past the last position. Without a bounds check, row 0 at position 224 would
    // be flat element 224, which is position 0 of row 1.
    TextDecoding::updateKVCache(inputs->keyCache(), key, inputs->valueCache(), value, 224);
    TextDecoding::updateKVCache(inputs->keyCache(), key, inputs->valueCache(), value, -1);
    auto wide = testsupport::halfArray({1, 4, 1, 5}, std::vector<float>(20, 9.0f));
    // Five columns starting at 222 would reach 226. Columns 222 and 223 fit and are written, while
    // the other three are dropped.
    TextDecoding::updateKVCache(inputs->keyCache(), wide, inputs->valueCache(), wide, 222);
    auto after = inputs->keyCache().toVector<float>();
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(after[r * 224 + 222], 9.0f);
        EXPECT_EQ(after[r * 224 + 223], 9.0f);
        // Clearing the two columns that were meant to change lets one comparison of the whole key
        // cache prove that the out-of-range calls and the dropped columns wrote nowhere else.
        after[r * 224 + 222] = after[r * 224 + 223] = 0;
    }
    EXPECT_EQ(after, before);

    auto row = testsupport::halfArray({1, 10}, std::vector<float>(10, 0.5f));
    // Token index 7 writes row 8, since the row belongs to the token the step predicts. With 10
    // columns, that is flat elements 80 to 89.
    TextDecoding::updateAlignmentWeights(inputs->alignmentWeights(), row, 7);
    auto weights = inputs->alignmentWeights().toVector<float>();
    for (size_t k = 0; k < weights.size(); ++k) EXPECT_EQ(weights[k], k / 10 == 8 ? 0.5f : 0.0f) << k;
    TextDecoding::updateAlignmentWeights(inputs->alignmentWeights(), row, 223); // row 224: outside, skipped
    EXPECT_EQ(inputs->alignmentWeights().toVector<float>(), weights);
}

TEST(TextDecoderDecoding, WithoutPrefillFeedsThePromptThenSamplesWithExactMasksAndCacheWrites) {
    Harness h;
    const auto& s = h.s;
    // The step at the task token picks where the segment starts; then "a b", a closing timestamp
    // and the end.
    h.fake.setScript(h.fake.byPosition({{2, h.ts(0)}, {3, h.text(1)}, {4, h.text(2)}, {5, h.ts(20)}, {6, s.endToken}}, h.text(9)));
    auto options = makeOptions({.language = "en"});
    auto inputs = h.prefilled(options);
    const std::vector<int64_t> prompt = {s.startOfTranscriptToken, s.englishToken, s.transcribeToken, s.timeTokenBegin};
    ASSERT_EQ(inputs->initialPrompt(), prompt);

    const auto result = h.decode(*inputs, options);
    const auto steps = h.fake.steps();
    // Seven steps cover positions 0 to 6. The three at positions 0 to 2 feed the start of the
    // prompt, and the one at 6 predicts the end token.
    ASSERT_EQ(steps.size(), 7u);
    // The model's timestamp replaces the prompt's at position 3.
    const std::vector<int64_t> fed = {prompt[0], prompt[1], prompt[2], h.ts(0), h.text(1), h.text(2), h.ts(20)};
    for (int64_t i = 0; i < 7; ++i) {
        const auto& step = steps[size_t(i)];
        // Step i must see the state left by the i steps before it: its own position marked for
        // writing, positions 0 to i open, and the cache filled below i. At step 2, for example,
        // positions 0 and 1 hold updates and position 2 is open but still zero.
        EXPECT_EQ(step.cacheLength, i);
        EXPECT_EQ(step.inputId, fed[size_t(i)]) << i;
        for (int64_t p = 0; p < 224; ++p) {
            EXPECT_EQ(step.updateMask[size_t(p)], p == i ? 1 : 0) << i << " " << p;
            EXPECT_EQ(step.paddingMask[size_t(p)], p <= i ? 0.0f : masked) << i << " " << p;
            for (int64_t r = 0; r < 4; ++r) {
                // The scripted model returns a different key for each position and row, with the
                // value as its negative. The expected cache can therefore be computed without
                // replaying the run.
                const float expected = p < i ? ScriptedDecoder::keyUpdate(p, r) : 0.0f;
                ASSERT_EQ(step.keyCache[size_t(r * 224 + p)], expected) << i << " " << p << " " << r;
                ASSERT_EQ(step.valueCache[size_t(r * 224 + p)], -expected) << i << " " << p << " " << r;
            }
        }
    }
    const std::vector<int64_t> expected = {prompt[0], prompt[1], prompt[2], h.ts(0), h.text(1), h.text(2), h.ts(20), s.endToken};
    EXPECT_EQ(result.tokens, expected);
    ASSERT_EQ(result.tokenLogProbs.size(), expected.size());
    // Tokens that come from the prompt, and the end token, are listed with log probability 0.
    // Sampled text has a negative one.
    EXPECT_EQ(result.tokenLogProbs[0].at(prompt[0]), 0.0f);
    EXPECT_EQ(result.tokenLogProbs[3].at(h.ts(0)), 0.0f);
    EXPECT_LT(result.tokenLogProbs[4].at(h.text(1)), 0.0f);
    EXPECT_EQ(result.tokenLogProbs.back().at(s.endToken), 0.0f);
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
    EXPECT_EQ(result.text, h.tokenizer->decode(expected));
    EXPECT_EQ(result.temperature, 0.0f);
    EXPECT_EQ(result.noSpeechProb, 0.0f);
    EXPECT_FALSE(result.fallback.has_value());
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);
    // One fewer cache update than loops: the step that predicts the end token needs no write, as
    // no step follows it.
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 6);
    EXPECT_LT(result.timings->firstTokenTime, std::numeric_limits<double>::max());
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
    // Row j + 1 holds the alignment row of the step at position j.
    EXPECT_EQ(float(result.cache->alignmentWeights->value(std::vector<int64_t>{6, 0})), 6.0f);
    EXPECT_EQ(float(result.cache->alignmentWeights->value(std::vector<int64_t>{7, 0})), 0.0f);
    // The early-stop entry of a window is removed when the window ends. A remaining one would add
    // up over many windows.
    EXPECT_EQ(h.decoder->earlyStopActor().count(), 0u);
}

TEST(TextDecoderDecoding, WithAPrefilledCacheStartsAtThePrefilledPosition) {
    Harness h;
    FakePrefill prefillModel(4, 3);
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    prefill->setModel(prefillModel.model());
    h.decoder->setPrefillData(prefill);
    // The sequence starts at position 3, so positions 3, 4 and 5 predict text(1), text(2) and the
    // end token, which makes three steps.
    h.fake.setScript(h.fake.sequence({h.text(1), h.text(2), h.s.endToken}, 3, h.text(9)));

    auto options = makeOptions({.language = "de", .withoutTimestamps = true});
    auto inputs = h.prefilled(options);
    const auto result = h.decode(*inputs, options);
    const auto steps = h.fake.steps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].cacheLength, 3);
    // The three prefilled positions cover the start, language and task tokens. The first token fed
    // is thus the last one of the prompt, at index 3.
    EXPECT_EQ(steps[0].inputId, h.s.noTimestampsToken);
    // Row 0 is laid out first, so the flat index equals the position. Position 2 still holds the
    // prefilled key, while position 4 holds what the previous step wrote.
    EXPECT_EQ(steps[0].keyCache[2], FakePrefill::prefillKey(2, 0));
    EXPECT_EQ(steps[2].keyCache[4], ScriptedDecoder::keyUpdate(4, 0));
    EXPECT_EQ(result.tokens, (std::vector<int64_t>{h.s.startOfTranscriptToken, h.lang("de"), h.s.transcribeToken, h.s.noTimestampsToken, h.text(1),
                                                   h.text(2), h.s.endToken}));
    EXPECT_EQ(result.language, "de");

    // The next window after the reset starts at the prefilled position again.
    inputs->reset(3, 224);
    h.fake.stage().clearRecords();
    h.decode(*inputs, options);
    EXPECT_EQ(h.fake.steps().front().cacheLength, 3);
}

TEST(TextDecoderDecoding, LoopLimits) {
    struct Case {
        const char* name;
        int64_t cacheLength;      // S of the model
        int64_t sampleLength;
        int64_t firstPosition;    // where decoding starts
        size_t expectedSteps;
    };
    // The loop runs from the start position up to the smaller of the sample length and one less
    // than the cache length. A sample length of 10 from position 3 gives positions 3 to 9, 7
    // steps; a cache of 16 ends at position 14, 12 steps; a cache of 224 ends at 222, 220 steps. A
    // negative start counts as 0, so a sample length of 6 gives 6 steps.
    const std::vector<Case> cases = {
        {"sample length", 224, 10, 3, 7},
        {"nothing to do", 224, 3, 3, 0},
        {"cache shorter than the sample length", 16, 224, 3, 12},
        {"token context", 224, 224, 3, 220},
        {"negative sample length", 224, -5, 3, 0},
        {"negative start", 224, 6, -4, 6},
    };
    for (const auto& c : cases) {
        Harness h({.maxSequenceLength = c.cacheLength});
        h.fake.setScript(h.fake.byPosition({}, h.text(1))); // never ends by itself
        // The first-token threshold is switched off so that an unlikely first token cannot end the
        // loop before the limit under test.
        auto options = makeOptions({.language = "en", .sampleLength = c.sampleLength, .firstTokenLogProbThreshold = std::nullopt});
        auto inputs = h.prefilled(options);
        inputs->reset(c.firstPosition, c.cacheLength);
        // The start is also written straight into the length array, so the raw number, -4
        // included, stands in the inputs when decoding begins.
        inputs->cacheLength().setValue(0, double(c.firstPosition));
        const auto result = h.decode(*inputs, options);
        EXPECT_EQ(h.fake.steps().size(), c.expectedSteps) << c.name;
        EXPECT_EQ(result.tokens.back(), h.s.endToken) << c.name;
        EXPECT_LE(result.tokens.size(), 224u) << c.name;
        EXPECT_EQ(inputs->keyCache().shape(), (platform::ml::MLShape{1, 4, 1, c.cacheLength})) << c.name;
        // With no steps the result is still well formed: the prompt is kept and closed with the
        // end token.
        if (c.expectedSteps == 0) {
            std::vector<int64_t> expected = inputs->initialPrompt();
            expected.push_back(h.s.endToken);
            EXPECT_EQ(result.tokens, expected) << c.name;
        }
    }
}

TEST(TextDecoderDecoding, EndAtTheFirstStepAndALowFirstTokenKeepNothing) {
    Harness h;
    auto options = makeOptions({.language = "en", .withoutTimestamps = true});
    const std::vector<int64_t> promptThenEnd = {h.s.startOfTranscriptToken, h.s.englishToken, h.s.transcribeToken, h.s.noTimestampsToken, h.s.endToken};

    h.fake.setScript(h.fake.byPosition({{3, h.s.endToken}}, h.text(1)));
    auto inputs = h.prefilled(options);
    // No prefill model is attached, so the reset moves the start to position 3, the last prompt
    // token. The first prediction is then the first sampled token.
    inputs->reset(3, 224);
    auto ended = h.decode(*inputs, options);
    EXPECT_EQ(ended.tokens, promptThenEnd);
    // Ending at once is a normal result for a window without speech text, so it must not ask for a
    // fallback.
    EXPECT_FALSE(ended.fallback.has_value());

    // A flat distribution makes the first sampled token unlikely: stop, keep nothing, fall back.
    h.fake.setScript([&](const testsupport::DecoderStep&) { return h.fake.logits({{h.text(1), 1.0f}}); });
    inputs = h.prefilled(options);
    inputs->reset(3, 224);
    auto low = h.decode(*inputs, options);
    EXPECT_EQ(low.tokens, promptThenEnd);
    ASSERT_TRUE(low.fallback.has_value());
    EXPECT_TRUE(low.fallback->needsFallback);
    EXPECT_EQ(low.fallback->fallbackReason, "firstTokenLogProbThreshold");

    // Without a prefilled cache the check applies to the prediction of the very first step.
    h.fake.stage().clearRecords();
    inputs = h.prefilled(options);
    auto lowAtZero = h.decode(*inputs, options);
    // The step at position 0 lies inside the prompt, where its prediction would be replaced by the
    // next prompt token, yet its low probability already ends the window.
    EXPECT_EQ(h.fake.steps().size(), 1u);
    EXPECT_EQ(lowAtZero.fallback->fallbackReason, "firstTokenLogProbThreshold");
}

TEST(TextDecoderDecoding, SuppressionOptions) {
    Harness h;
    const auto& s = h.s;
    auto prefer = [&](std::map<int64_t, float> values) {
        // The values are captured by copy because the script runs after this lambda has returned.
        // Positions other than 3 favour the end token, which keeps each window to two steps at
        // most.
        h.fake.setScript([&h, values](const testsupport::DecoderStep& step) {
            return step.cacheLength == 3 ? h.fake.logits(values) : h.fake.peak(h.s.endToken);
        });
    };
    auto firstSampled = [&](const DecodingOptions& options) {
        auto inputs = h.prefilled(options);
        inputs->reset(3, 224);
        // The prompt takes indexes 0 to 3, so index 4 is the first sampled token. at() throws if
        // the window ended up shorter.
        return h.decode(*inputs, options).tokens.at(4);
    };

    // A blank first token is suppressed when asked for.
    prefer({{s.whitespaceToken, 10.0f}, {h.text(5), 9.0f}});
    EXPECT_EQ(firstSampled(makeOptions({.language = "en", .withoutTimestamps = true})), s.whitespaceToken);
    EXPECT_EQ(firstSampled(makeOptions({.language = "en", .withoutTimestamps = true, .suppressBlank = true})), h.text(5));

    // Suppressed ids: only text tokens inside the vocabulary count; the rest is ignored safely.
    prefer({{h.text(1), 10.0f}, {h.text(2), 9.0f}, {s.translateToken, 8.0f}});
    auto options = makeOptions({.language = "en", .withoutTimestamps = true,
                                .supressTokens = std::vector<int64_t>{-1, h.V + 5, std::numeric_limits<int64_t>::max(), s.specialTokenBegin + 1, h.text(1)}});
    EXPECT_EQ(firstSampled(options), h.text(2));
    auto filters = h.decoder->createLogitsFilters(options, 3, 4, *h.tokenizer);
    // One filter is expected, since blank suppression was not asked for and timestamps are off.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<SuppressTokensFilter>(filters[0])->suppressTokens, std::vector<int64_t>{h.text(1)});
}

TEST(TextDecoderDecoding, FilterListOrderAndArguments) {
    Harness h;
    auto base = std::make_shared<SuppressTokensFilter>(std::vector<int64_t>{1});
    // A filter set on the decoder goes in front of those built from the options, and the same
    // object is reused.
    h.decoder->setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>>{base});
    struct Case {
        std::optional<float> maxInitialTimestamp;
        std::optional<int64_t> expected;
    };
    // Seconds become a timestamp index by dividing by 0.02: 1.0 gives 50 and 0.3 gives 15. NaN has
    // to be treated as no limit, because converting it to an integer is undefined behaviour.
    for (const auto& c : std::vector<Case>{{1.0f, 50}, {0.3f, 15}, {std::nullopt, std::nullopt}, {NAN, std::nullopt}}) {
        auto filters = h.decoder->createLogitsFilters(
            makeOptions({.maxInitialTimestamp = c.maxInitialTimestamp, .suppressBlank = true, .supressTokens = std::vector<int64_t>{5}}), 3, 4, *h.tokenizer);
        ASSERT_EQ(filters.size(), 4u);
        EXPECT_EQ(filters[0], base);
        // Sampling begins at 4, the prompt length, not at 3, the number of prefilled positions
        // passed before it.
        EXPECT_EQ(std::dynamic_pointer_cast<SuppressBlankFilter>(filters[1])->sampleBegin, 4);
        ASSERT_TRUE(std::dynamic_pointer_cast<SuppressTokensFilter>(filters[2]));
        auto rules = std::dynamic_pointer_cast<TimestampRulesFilter>(filters[3]);
        ASSERT_TRUE(rules);
        EXPECT_EQ(rules->sampleBegin, 4);
        EXPECT_EQ(rules->maxInitialTimestampIndex, c.expected);
        EXPECT_TRUE(rules->isModelMultilingual);
    }
}

TEST(TextDecoderDecoding, CallbackStopsTheWindowOnlyAfterThePrompt) {
    Harness h;
    h.fake.setScript(h.fake.byPosition({}, h.text(1)));
    auto options = makeOptions({.language = "en", .withoutTimestamps = true});

    // Inside the prompt a false answer changes nothing; after it the window stops at the next check.
    std::vector<size_t> seen;
    auto inputs = h.prefilled(options);
    auto result = h.decode(*inputs, options, [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        seen.push_back(progress.tokens.size());
        EXPECT_EQ(progress.windowId, 0);
        EXPECT_FALSE(progress.temperature.has_value());
        // Gives false for 4 tokens, true for 5 and false for 6. The early false answers fall
        // inside the prompt and must be ignored.
        return progress.tokens.size() < 6 ? std::optional<bool>(progress.tokens.size() > 4 ? true : false) : false;
    });
    // Decoding starts at position 0, so the steps at 0, 1 and 2 report the 4 prompt tokens
    // unchanged. The steps at 3 and 4 then add one token each.
    EXPECT_EQ(seen, (std::vector<size_t>{4, 4, 4, 5, 6}));
    EXPECT_EQ(result.tokens.size(), 7u); // prompt, two tokens, end
    EXPECT_EQ(h.decoder->earlyStopActor().count(), 0u);

    // An answer that arrives after the window ended leaves no flag behind.
    std::vector<std::function<void()>> late;
    // This runner just stores the tasks, so the answers come after decodeText has returned and its
    // window has been closed.
    h.decoder->setCallbackRunner([&](std::function<void()> task) { late.push_back(std::move(task)); });
    h.fake.setScript(h.fake.sequence({h.text(1), h.text(2), h.s.endToken}, 3, h.text(9)));
    inputs = h.prefilled(options);
    h.decode(*inputs, options, [](const TranscriptionProgress&) { return std::optional<bool>(false); });
    EXPECT_FALSE(late.empty());
    for (auto& task : late) task();
    EXPECT_EQ(h.decoder->earlyStopActor().count(), 0u);

    // Tasks of a decoder that is gone do nothing.
    bool called = false;
    late.clear();
    inputs = h.prefilled(options);
    h.decode(*inputs, options, [&](const TranscriptionProgress&) {
        called = true;
        return std::optional<bool>(false);
    });
    // Destroying the decoder while tasks are still stored shows that they do not keep it alive.
    // They have to notice that it is gone and skip the callback.
    h.decoder.reset();
    for (auto& task : late) task();
    EXPECT_FALSE(called);
}

TEST(TextDecoderDecoding, TheDefaultRunnerDeliversProgress) {
    Harness h;
    // A null runner selects the decoder's own default, which may deliver progress on another
    // thread.
    h.decoder->setCallbackRunner(nullptr);
    h.fake.setScript(h.fake.sequence({h.text(1), h.s.endToken}, 3, h.text(9)));
    auto options = makeOptions({.language = "en", .withoutTimestamps = true});
    auto inputs = h.prefilled(options);
    std::promise<std::string> text;
    std::once_flag once;
    h.decode(*inputs, options, [&](const TranscriptionProgress& progress) {
        // Five tokens are the prompt and text(1). The once_flag is there because setting a promise
        // a second time throws.
        if (progress.tokens.size() == 5) std::call_once(once, [&] { text.set_value(progress.text); });
        // An empty answer is no vote, so decoding continues.
        return std::optional<bool>();
    });
    // get() blocks until the progress call has arrived, which also keeps the locals captured by
    // reference alive until then.
    EXPECT_EQ(text.get_future().get(), h.tokenizer->decode({h.s.startOfTranscriptToken, h.s.englishToken, h.s.transcribeToken,
                                                            h.s.noTimestampsToken, h.text(1)}));
}

TEST(TextDecoderDecoding, LanguageOfTheResult) {
    Harness h;
    h.fake.setScript(h.fake.sequence({h.text(1), h.s.endToken}, 3, h.text(9)));
    // Prefill and decoding get separate options, so the language in the prompt can differ from the
    // one requested for the result.
    auto run = [&](DecodingOptions prefillOptions, DecodingOptions options) {
        auto inputs = h.prefilled(prefillOptions);
        return h.decode(*inputs, options);
    };
    auto fromTokens = run(makeOptions({.language = "de"}), makeOptions());
    EXPECT_EQ(fromTokens.language, "de");
    EXPECT_EQ(fromTokens.languageProbs, (std::map<std::string, float>{{"de", 0.0f}}));
    // An explicit language in the decoding options wins over the language token in the prompt,
    // here Swedish over German.
    auto fromOption = run(makeOptions({.language = "de"}), makeOptions({.language = "sv"}));
    EXPECT_EQ(fromOption.language, "sv");
    h.decoder->setIsModelMultilingual(false);
    auto none = run(makeOptions(), makeOptions());
    // The prompt of an English-only model has no language token and the options name none, so the
    // result falls back to English with log probability 0.
    EXPECT_EQ(none.language, "en");
    EXPECT_EQ(none.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));

    GreedyTokenSampler warm(Float16(0.2f), 1, h.s.endToken, 5);
    auto inputs = h.prefilled(makeOptions());
    // The reported temperature is the sampler's: the options passed here do not set one.
    EXPECT_EQ(h.decoder->decodeText(h.encoderOutput, *inputs, warm, makeOptions()).temperature, 0.2f);
}

TEST(TextDecoderDecoding, FailuresAreEngineErrors) {
    auto options = makeOptions({.language = "en"});
    {
        // This model leaves out its cache updates. Decoding cannot go on without them, so the
        // output counts as invalid.
        Harness h({.cacheUpdates = false});
        h.fake.setScript(h.fake.byPosition({}, h.text(1)));
        auto inputs = h.prefilled(options);
        EXPECT_EQ(catchError([&] { h.decode(*inputs, options); }), WhisperError::decodingLogitsFailed("Invalid model output"));
        EXPECT_EQ(h.decoder->earlyStopActor().count(), 0u);
    }
    {
        Harness h;
        auto inputs = h.prefilled(options);
        // The model is removed after the inputs are prepared, since preparing them needs its
        // dimensions. It is put back below so that later checks fail for their own reason.
        h.decoder->setModel(nullptr);
        EXPECT_EQ(catchError([&] { h.decode(*inputs, options); }), WhisperError::decodingLogitsFailed("Unable to decode logits"));
        h.decoder->setModel(h.fake.model());

        GreedyTokenSampler sampler(Float16(0.0f), options.topK, h.s.endToken);
        // The encoder output is type-erased, so a wrong type such as this integer is not noticed
        // until run time.
        EXPECT_EQ(catchError([&] { h.decoder->decodeText(AudioEncoderOutputType(3), *inputs, sampler, options); }),
                  WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray"));

        // Implements the general input interface but has no caches or masks. Both decodeText and
        // prefillDecoderInputs need the concrete DecodingInputs and must reject it with an error.
        struct OtherInputs : DecodingInputsType {
            std::vector<int64_t> prompt{1};
            MLMultiArray ids{{1}, platform::ml::MLMultiArrayDataType::int32};
            MLMultiArray length{{1}, platform::ml::MLMultiArrayDataType::int32};
            std::vector<int64_t>& initialPrompt() override { return prompt; }
            const std::vector<int64_t>& initialPrompt() const override { return prompt; }
            MLMultiArray& inputIds() override { return ids; }
            const MLMultiArray& inputIds() const override { return ids; }
            MLMultiArray& cacheLength() override { return length; }
            const MLMultiArray& cacheLength() const override { return length; }
            void reset(int64_t, int64_t) override {}
        } other;
        EXPECT_EQ(catchError([&] { h.decoder->decodeText(AudioEncoderOutputType(h.encoderOutput), other, sampler, options); }),
                  WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs"));
        EXPECT_EQ(catchError([&] { h.decoder->prefillDecoderInputs(other, options); }),
                  WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs"));
        EXPECT_EQ(catchError([&] { h.decoder->predictLogits(TextDecoderInputType()); }),
                  WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType"));

        // A sampler that hands back nothing is a decoding failure, not a read past the lists.
        struct EmptySampler : TokenSampling {
            Float16 temperature() const override { return Float16(0.0f); }
            // Returns empty token and probability lists. The decoder reads the last entry of each
            // after sampling, so it has to check for that first.
            SamplingResult update(const std::vector<int64_t>&, const MLMultiArray&, const std::vector<float>&) override { return {}; }
            SamplingResult finalize(const std::vector<int64_t>& t, const std::vector<float>& l) override { return {t, l, true}; }
        } empty;
        h.fake.setScript(h.fake.byPosition({}, h.text(1)));
        EXPECT_EQ(catchError([&] { h.decoder->decodeText(h.encoderOutput, *inputs, empty, options); }).kind(), WhisperError::Kind::decodingFailed);

        // Decoding needs at least one prompt token to feed at the start position.
        inputs->initialPrompt().clear();
        EXPECT_EQ(catchError([&] { h.decode(*inputs, options); }).kind(), WhisperError::Kind::prepareDecoderInputsFailed);

        // The prompt is still empty at this point, yet the tokenizer error is reported, so the
        // tokenizer is checked before the prompt.
        h.decoder->setTokenizer(nullptr);
        EXPECT_EQ(catchError([&] { h.decode(*inputs, options); }), WhisperError::tokenizerUnavailable());
        EXPECT_EQ(h.decoder->earlyStopActor().count(), 0u);
    }
}

TEST(TextDecoderDecoding, CancellationStopsBeforeAPrediction) {
    Harness h;
    auto options = makeOptions({.language = "en"});
    auto inputs = h.prefilled(options);
    std::stop_source stop;
    // The stop is requested before decoding starts, so the very first check has to see it. Zero
    // predictions prove that the check comes ahead of the model call.
    stop.request_stop();
    GreedyTokenSampler sampler(Float16(0.0f), options.topK, h.s.endToken);
    EXPECT_THROW(h.decoder->decodeText(h.encoderOutput, *inputs, sampler, options, {}, stop.get_token()), platform::dispatch::CancellationError);
    EXPECT_EQ(h.fake.predictions(), 0);
}

TEST(TextDecoderDecoding, DebugDumpListsTheFirstPositions) {
    // The capture is created first, so it covers the whole life of the harness.
    testsupport::EngineLogCapture log;
    Harness h;
    h.fake.setScript(h.fake.sequence({h.s.endToken}, 3, h.text(9)));
    auto options = makeOptions({.language = "en"});
    auto inputs = h.prefilled(options);
    h.decode(*inputs, options);
    EXPECT_TRUE(log.contains("--------------- DECODER INPUTS DEBUG ---------------"));
    char header[64];
    // The input token is padded to a width of 4, so the expected text is formatted the same way
    // instead of being joined from strings.
    std::snprintf(header, sizeof header, "Cache Length:  0 Input Token: %4d", int(h.s.startOfTranscriptToken));
    EXPECT_TRUE(log.contains(header));
    // This row is a position already in the cache, with the value as the negative of the key. The
    // next one is the position about to be written, where both are still zero and the update mask
    // is 1.
    EXPECT_TRUE(log.contains(" 8.000000 | -8.000000 |  0.000000 |           0 |            0 | 0"));
    EXPECT_TRUE(log.contains(" 0.000000 |  0.000000 |  0.000000 |           1 |            0 | 0"));
    // 223 is one less than the 224 cache positions, the same limit that LoopLimits checks.
    EXPECT_TRUE(log.contains("Running main loop for a maximum of 223 iterations, starting at index 0"));
    EXPECT_TRUE(log.contains("Forcing prompt tokenIndex: 0, token: " + std::to_string(h.s.startOfTranscriptToken)));
}
