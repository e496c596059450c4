/*
 * Checks each logits filter by running it over a score array and collecting the ids that come back
 * as minus infinity, which marks a forbidden token. The token list passed with the scores tells a
 * filter how far decoding has got, so most cases vary that list and keep the scores plain.
 * Timestamp handling is tested in two halves: a table covers the ordering rules with the
 * probability rule kept quiet, and two further tests drive the probability rule, one against a
 * formula computed in the test.
 */
#include "Ondrel/Decoding/LogitsFilters.h"

#include "Ondrel/Core/WhisperTokenizer.h"
#include "support/FakeStages.h"
#include "support/FakeTokenizer.h"
#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/ML/Float16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

using namespace ondrel;
using platform::ml::MLMultiArray;
using testsupport::fakeTokenizer;
using testsupport::halfArray;

namespace {

struct Vocab {
    std::shared_ptr<WhisperTokenizer> tokenizer = fakeTokenizer();
    SpecialTokens s = tokenizer->specialTokens();
    int64_t V = testsupport::vocabularySize(*tokenizer);
    // Timestamps fill the ids from timeTokenBegin up to, but not including, V, so ts(0) is the
    // first of them.
    int64_t ts(int64_t i) const { return s.timeTokenBegin + i; }

    // A clear text favourite keeps the timestamp probability test out of the way.
    MLMultiArray logits(std::map<int64_t, float> values = {{100, 20.0f}}) const {
        std::vector<float> x(size_t(V), 0.0f);
        // Ids not listed keep score 0. The index is unchecked, so keys must lie between 0 and V -
        // 1.
        for (auto [t, v] : values) x[size_t(t)] = v;
        return halfArray({1, 1, V}, x);
    }
};

// Only minus infinity counts, not merely low scores. Test scores must stay within half-precision
// range, or a large negative one would turn into minus infinity and look forbidden.
std::set<int64_t> forbidden(const MLMultiArray& logits) {
    std::set<int64_t> out;
    const auto values = logits.toVector<float>();
    for (size_t i = 0; i < values.size(); ++i) {
        if (std::isinf(values[i]) && values[i] < 0) out.insert(int64_t(i));
    }
    return out;
}

std::set<int64_t> range(int64_t begin, int64_t end) {
    std::set<int64_t> out;
    for (int64_t t = begin; t < end; ++t) out.insert(t);
    return out;
}

std::set<int64_t> operator+(std::set<int64_t> a, const std::set<int64_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

} // namespace

TEST(LogitsFilters, SuppressTokensSkipsIdsOutsideTheVocabulary) {
    Vocab v;
    EXPECT_TRUE(forbidden(SuppressTokensFilter({}).filterLogits(v.logits(), {1, 2})).empty());
    // The constructor drops the negative id but keeps the one beyond the vocabulary, since it is
    // not told the size. That id is skipped when the filter meets the actual logits.
    SuppressTokensFilter filter({-5, 10, v.V + 7, 11});
    EXPECT_EQ(filter.suppressTokens, (std::vector<int64_t>{10, v.V + 7, 11}));
    EXPECT_EQ(forbidden(filter.filterLogits(v.logits(), {})), (std::set<int64_t>{10, 11}));
}

TEST(LogitsFilters, SuppressBlankFiresOnlyAtTheFirstSampledToken) {
    Vocab v;
    // The filter compares the token count with 3 for equality: one token more or fewer leaves the
    // scores alone.
    SuppressBlankFilter filter(v.s, 3);
    EXPECT_EQ(forbidden(filter.filterLogits(v.logits(), {1, 2, 3})), (std::set<int64_t>{v.s.whitespaceToken, v.s.endToken}));
    EXPECT_TRUE(forbidden(filter.filterLogits(v.logits(), {1, 2, 3, 4})).empty());
    EXPECT_TRUE(forbidden(filter.filterLogits(v.logits(), {1, 2})).empty());
}

TEST(LogitsFilters, TimestampRules) {
    Vocab v;
    const int64_t text = 100, eot = v.s.endToken, ttb = v.s.timeTokenBegin, noTs = v.s.noTimestampsToken;
    struct Case {
        const char* name;
        bool multilingual;
        int64_t sampleBegin;
        std::vector<int64_t> tokens;
        std::set<int64_t> expected;
    };
    const std::vector<int64_t> english = {v.s.startOfTranscriptToken, ttb};
    auto after = [&](std::vector<int64_t> sampled) {
        auto tokens = english;
        tokens.insert(tokens.end(), sampled.begin(), sampled.end());
        return tokens;
    };
    // Expected sets follow the last sampled tokens. After text and ts(50), text is forbidden but
    // the end token is not, and ts(50) may repeat to form a pair. After two timestamps, or a
    // single sampled one, all timestamps are forbidden. After ts(40) and text, the next timestamp
    // must be at least ts(41). In the multilingual case with begin 1, the translate token at index
    // 2 moves the begin to 3, so the three-token prompt counts as the first sampled position.
    const std::vector<Case> cases = {
        {"before the sample begin", false, 3, english, {}},
        {"first sampled token", false, 2, english, {noTs}},
        {"text then timestamp", false, 2, after({text, v.ts(50)}), range(0, eot) + range(ttb, v.ts(50)) + std::set<int64_t>{noTs}},
        {"two timestamps", false, 2, after({v.ts(40), v.ts(50)}), range(ttb, v.V) + std::set<int64_t>{noTs}},
        {"timestamp then text", false, 2, after({v.ts(40), text}), range(ttb, v.ts(41)) + std::set<int64_t>{noTs}},
        {"one timestamp", false, 2, after({v.ts(10)}), range(ttb, v.V) + std::set<int64_t>{noTs}},
        {"after the prompt's own timestamp", false, 2, after({text}), range(ttb, ttb + 1) + std::set<int64_t>{noTs}},
        // The model's first timestamp in the prompt's last place: no later timestamp below it.
        {"the model's first timestamp", false, 2, {v.s.startOfTranscriptToken, v.ts(40)}, range(ttb, v.ts(40)) + std::set<int64_t>{noTs}},
        {"text after the model's first timestamp", false, 2, {v.s.startOfTranscriptToken, v.ts(40), text, text},
         range(ttb, v.ts(41)) + std::set<int64_t>{noTs}},
        {"multilingual, the model's first timestamp", true, 4,
         {v.s.startOfTranscriptToken, v.s.englishToken, v.s.transcribeToken, v.ts(40), text}, range(ttb, v.ts(41)) + std::set<int64_t>{noTs}},
        {"negative sample begin counts from the start", false, -3, {text, v.ts(10)}, range(0, eot) + range(ttb, v.ts(10)) + std::set<int64_t>{noTs}},
        {"multilingual fixed prompt", true, 3, {v.s.startOfTranscriptToken, v.s.englishToken, v.s.transcribeToken}, {noTs}},
        {"multilingual, task token decides the begin", true, 1, {v.s.startOfTranscriptToken, v.s.englishToken, v.s.translateToken}, {noTs}},
        {"multilingual, task token not yet there", true, 0, {v.s.startOfTranscriptToken, v.s.englishToken}, {}},
        {"previous text in front", true, 6,
         {v.s.startOfPreviousToken, text, text, v.s.startOfTranscriptToken, v.s.englishToken, v.s.transcribeToken}, {}},
    };
    for (const auto& c : cases) {
        TimestampRulesFilter filter(v.s, c.sampleBegin, std::nullopt, c.multilingual);
        // Favourites among text and the end token keep the probability test from firing.
        EXPECT_EQ(forbidden(filter.filterLogits(v.logits({{text, 20.0f}, {eot, 20.0f}}), c.tokens)), c.expected) << c.name;
    }
}

TEST(LogitsFilters, TimestampsJointlyMoreLikelyThanAnyTextForceATimestamp) {
    Vocab v;
    const std::vector<int64_t> tokens = {v.s.startOfTranscriptToken, v.s.timeTokenBegin};
    TimestampRulesFilter filter(v.s, 2, 50, false);
    EXPECT_EQ(filter.maxInitialTimestampIndex, 50);

    // Every timestamp below the best text token, but together above it.
    std::map<int64_t, float> values = {{100, 5.0f}};
    // With n timestamps at score 1, their joint score is 1 + ln(n), which passes the text token's
    // 5 once n is 55 or more, although no single timestamp comes near it.
    for (int64_t t = v.s.timeTokenBegin; t < v.V; ++t) values[t] = 1.0f;
    EXPECT_EQ(forbidden(filter.filterLogits(v.logits(values), tokens)), range(0, v.s.timeTokenBegin));

    // Everything below the timestamps already forbidden: the end token stays forbidden too.
    std::vector<float> x(size_t(v.V), -INFINITY);
    // ts(3) alone is finite, so the timestamps' joint score is -2 against minus infinity for text,
    // and the rule fires.
    x[size_t(v.ts(3))] = -2.0f;
    auto filtered = filter.filterLogits(halfArray({1, 1, v.V}, x), tokens);
    EXPECT_TRUE(forbidden(filtered).count(v.s.endToken));
    EXPECT_FALSE(forbidden(filtered).count(v.ts(3)));

    // A clear text favourite: only the no-timestamps token goes.
    EXPECT_EQ(forbidden(filter.filterLogits(v.logits(), tokens)), (std::set<int64_t>{v.s.noTimestampsToken}));
}

// The rule compares half-precision log-probabilities; only when the timestamps lead does the filter
// compute the normalizer. Its decision must be the full formula's at every level, ties and near
// ties from rounding included.
TEST(LogitsFilters, TimestampProbabilityRuleDecidesAsTheFullFormula) {
    namespace nn = platform::accelerate;
    Vocab v;
    const std::vector<int64_t> tokens = {v.s.startOfTranscriptToken, v.s.timeTokenBegin};
    TimestampRulesFilter filter(v.s, 2, std::nullopt, false);
    // Both sides share the normalizer, yet it cannot simply be cancelled, because rounding to half
    // precision happens after the subtraction. For example, -0.70010 and -0.70015 round to the
    // same half, so a tiny lead becomes a tie, and the strict comparison does not fire.
    auto reference = [&](const std::vector<float>& x) {
        const size_t o = size_t(v.s.timeTokenBegin);
        const float timestampSum = nn::logSumExp(x.data() + o, x.size() - o);
        const float textSum = nn::logSumExp(x.data(), o);
        const float parts[] = {timestampSum, textSum};
        const float normalizer = nn::logSumExp(parts, 2);
        return float(platform::ml::Float16(timestampSum - normalizer)) > float(platform::ml::Float16(nn::maximum(x.data(), o) - normalizer));
    };
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    int fired = 0, held = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<float> x(size_t(v.V));
        for (auto& value : x) value = normal(random);
        x[100] = 6.0f + float(trial % 7);
        // Timestamps around the level where together they match the best text token.
        const float level = x[100] - std::log(float(v.V - v.s.timeTokenBegin)) + float(trial - 200) / 400.0f;
        // n timestamps at x[100] - ln(n) sum to exactly x[100]. The added offset runs from -0.5 at
        // trial 0 through 0 at trial 200 to 0.4975 at trial 399, crossing the decision point.
        for (int64_t t = v.s.timeTokenBegin; t < v.V; ++t) x[size_t(t)] = level + 0.01f * normal(random);
        const MLMultiArray logits = halfArray({1, 1, v.V}, x);
        // The reference reads the scores back from the half-precision array, so it sees the same
        // rounded input as the filter.
        const std::vector<float> halves = logitsValues(logits);
        const bool expected = reference(halves);
        (expected ? fired : held) += 1;
        // With this prompt only the probability rule forbids text, so token 100 shows whether it
        // fired.
        EXPECT_EQ(forbidden(filter.filterLogits(logits, tokens)).count(100) == 1, expected) << "trial " << trial;
    }
    // Both outcomes must occur, or the comparison would have tested one side only.
    EXPECT_GT(fired, 0);
    EXPECT_GT(held, 0);
}

TEST(LogitsFilters, LanguageFilterLeavesOnlyLanguageTokens) {
    Vocab v;
    LanguageLogitsFilter filter(v.tokenizer->allLanguageTokens(), v.V, 0);
    EXPECT_EQ(filter.nonLanguageTokenCount, v.V - int64_t(v.tokenizer->allLanguageTokens().size()));
    for (const std::vector<int64_t>& tokens : {std::vector<int64_t>{}, std::vector<int64_t>{v.s.startOfTranscriptToken}}) {
        const auto out = forbidden(filter.filterLogits(v.logits(), tokens));
        // The count and the loop below together prove the set is exact: it has as many ids as
        // there are non-language tokens, and none is a language.
        EXPECT_EQ(int64_t(out.size()), filter.nonLanguageTokenCount);
        for (int64_t language : v.tokenizer->allLanguageTokens()) EXPECT_FALSE(out.count(language));
    }
    LanguageLogitsFilter later(v.tokenizer->allLanguageTokens(), v.V, 2);
    EXPECT_TRUE(forbidden(later.filterLogits(v.logits(), {1})).empty());
    EXPECT_THROW(LanguageLogitsFilter({}, -1, 0), std::invalid_argument);
}
