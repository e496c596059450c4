/*
 * Drives TextDecoder's language detection with a scripted decoder stage, so each test fixes the
 * scores and checks which language code comes out. Detection wires a tokenizer, the fake stage and
 * a decoder together, and its detect() prepares a one-token prompt and a sampler for a single
 * detectLanguage call. The tests then change one part of that setup, such as the script, tokenizer
 * or model, to reach the fallback to English, the reuse of the language filter and the errors.
 */
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "support/EngineLogCapture.h"
#include "support/FakeStages.h"
#include "support/FakeTokenizer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ondrel;
using platform::ml::Float16;
using platform::ml::MLMultiArray;
using testsupport::ScriptedDecoder;

namespace {

// The fixture's tokenizer with one more token counted as a language: "<|startoflm|>", whose code
// the engine does not support.
class ExtraLanguageTokenizer final : public WhisperTokenizer {
public:
    // inner_ must stay declared before languages_: members initialize in declaration order, and
    // languages_ is copied from the tokenizer already moved into inner_. The token must exist in
    // the inner vocabulary, because the optional is dereferenced unchecked.
    explicit ExtraLanguageTokenizer(std::shared_ptr<WhisperTokenizer> inner) : inner_(std::move(inner)), languages_(inner_->allLanguageTokens()) {
        extra = *inner_->convertTokenToId("<|startoflm|>");
        languages_.insert(extra);
    }
    int64_t extra = 0;

    std::vector<int64_t> encode(std::string_view text) const override { return inner_->encode(text); }
    std::string decode(const std::vector<int64_t>& tokens) const override { return inner_->decode(tokens); }
    std::optional<int64_t> convertTokenToId(std::string_view token) const override { return inner_->convertTokenToId(token); }
    std::optional<std::string> convertIdToToken(int64_t id) const override { return inner_->convertIdToToken(id); }
    const SpecialTokens& specialTokens() const override { return inner_->specialTokens(); }
    // The one override that does not forward: it returns the widened copy and leaves the inner
    // tokenizer's own set unchanged.
    const std::unordered_set<int64_t>& allLanguageTokens() const override { return languages_; }
    WordSplit splitToWordTokens(const std::vector<int64_t>& tokenIds) const override { return inner_->splitToWordTokens(tokenIds); }

private:
    std::shared_ptr<WhisperTokenizer> inner_;
    std::unordered_set<int64_t> languages_;
};

// Member order matters here, since the special tokens, the vocabulary size and the fake stage are
// each built from members declared above them.
struct Detection {
    std::shared_ptr<WhisperTokenizer> tokenizer = testsupport::fakeTokenizer();
    SpecialTokens s = tokenizer->specialTokens();
    int64_t V = testsupport::vocabularySize(*tokenizer);
    ScriptedDecoder fake{{.vocabularySize = V}};
    TextDecoder decoder;
    MLMultiArray encoderOutput = testsupport::halfArray({1, 8, 1, 10});

    Detection() {
        decoder.setModel(fake.model());
        decoder.setTokenizer(tokenizer);
        decoder.setIsModelMultilingual(true);
    }
    int64_t lang(const char* code) const { return testsupport::languageToken(*tokenizer, code); }

    DecodingResult detect() {
        // Inputs and sampler are made afresh on every call, so repeated detections share only what
        // the decoder itself keeps.
        auto inputs = decoder.prepareDecoderInputs({s.startOfTranscriptToken});
        GreedyTokenSampler sampler(Float16(0.0f), DecodingOptions().topK, s.endToken);
        return decoder.detectLanguage(encoderOutput, *inputs, sampler);
    }
};

} // namespace

TEST(LanguageDetection, PicksTheMostLikelyLanguageToken) {
    Detection d;
    // Text and end tokens score higher but are not languages.
    d.fake.setScript([&](const testsupport::DecoderStep&) {
        return d.fake.logits({{300, 12.0f}, {d.s.endToken, 11.0f}, {d.lang("de"), 6.0f}, {d.lang("fr"), 5.0f}});
    });
    auto result = d.detect();
    EXPECT_EQ(result.language, "de");
    ASSERT_EQ(result.languageProbs.size(), 1u);
    // The expected value is a log-softmax over language tokens alone, with the unlisted ones at
    // score 0 adding exp(0) = 1 each. With 100 languages, z = 403.4 + 148.4 + 98 = 649.8 and the
    // result is 6 - 6.477 = -0.477. Had the text token at 12 stayed in, the result would be below
    // -6.
    const double z = std::exp(6.0) + std::exp(5.0) + double(d.tokenizer->allLanguageTokens().size() - 2);
    EXPECT_NEAR(result.languageProbs.at("de"), 6.0 - std::log(z), 1e-3);
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_TRUE(result.tokenLogProbs.empty());
    EXPECT_TRUE(result.text.empty());
    EXPECT_FALSE(result.fallback.has_value());
    EXPECT_FALSE(result.cache.has_value());
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_EQ(result.timings->pipelineStart, std::numeric_limits<double>::max());
    EXPECT_EQ(result.timings->decodingLoop, 0);

    // One step at position 0 after the start of transcript; nothing is written to the cache.
    const auto steps = d.fake.steps();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].inputId, d.s.startOfTranscriptToken);
    EXPECT_EQ(steps[0].cacheLength, 0);
}

TEST(LanguageDetection, AnUnsupportedCodeFallsBackToEnglish) {
    testsupport::EngineLogCapture log;
    Detection d;
    auto extra = std::make_shared<ExtraLanguageTokenizer>(d.tokenizer);
    d.decoder.setTokenizer(extra);
    d.fake.setScript([&](const testsupport::DecoderStep&) { return d.fake.peak(extra->extra); });
    auto result = d.detect();
    EXPECT_EQ(result.language, "en");
    ASSERT_EQ(result.languageProbs.size(), 1u);
    // The probability stays under the detected code although the language was replaced, so after a
    // fallback a lookup by result.language finds nothing.
    EXPECT_TRUE(result.languageProbs.count("startoflm"));
    EXPECT_TRUE(log.contains("Detected language startoflm is not supported, defaulting to en"));
}

TEST(LanguageDetection, KeepsItsFilterUntilTheModelIsUnloaded) {
    Detection d;
    d.fake.setScript([&](const testsupport::DecoderStep&) { return d.fake.peak(d.lang("ja")); });
    EXPECT_EQ(d.detect().language, "ja");
    const auto first = d.decoder.languageLogitsFilter();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->logitsDim, d.V);
    // A begin of 0 lets the filter act on the one-token prompt; a begin of 2 would leave it idle.
    EXPECT_EQ(first->sampleBegin, 0);
    d.detect();
    EXPECT_EQ(d.decoder.languageLogitsFilter(), first);

    // Unloading drops the filter with the model, because the filter is sized to that model's
    // logits. The tokenizer stays: the next detection works after setting only the model.
    d.decoder.unloadModel();
    EXPECT_FALSE(d.decoder.languageLogitsFilter());
    EXPECT_FALSE(d.decoder.model());
    d.decoder.setModel(d.fake.model());
    EXPECT_EQ(d.detect().language, "ja");
    ASSERT_TRUE(d.decoder.languageLogitsFilter());
    EXPECT_NE(d.decoder.languageLogitsFilter(), first);
}

TEST(LanguageDetection, Failures) {
    Detection d;
    // Prepared while the model and tokenizer are still set; the cases below reuse these inputs
    // after each is removed.
    auto inputs = d.decoder.prepareDecoderInputs({d.s.startOfTranscriptToken});
    GreedyTokenSampler sampler(Float16(0.0f), DecodingOptions().topK, d.s.endToken);
    auto expectError = [&](const WhisperError& expected, auto&& call) {
        try {
            call();
            ADD_FAILURE() << "expected " << expected.what();
        } catch (const WhisperError& e) {
            EXPECT_EQ(e, expected);
        }
    };
    expectError(WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray"),
                [&] { d.decoder.detectLanguage(AudioEncoderOutputType(1.5), *inputs, sampler); });
    d.decoder.setModel(nullptr);
    expectError(WhisperError::modelsUnavailable("Failed to read logits size from model"),
                [&] { d.decoder.detectLanguage(d.encoderOutput, *inputs, sampler); });
    // The model is still null here, so getting the tokenizer error shows that the tokenizer is
    // checked before the logits size is read.
    d.decoder.setTokenizer(nullptr);
    expectError(WhisperError::tokenizerUnavailable(),
                [&] { d.decoder.detectLanguage(d.encoderOutput, *inputs, sampler); });
}
