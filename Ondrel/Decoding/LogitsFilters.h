#pragma once
// Filters that forbid tokens before sampling by writing negative infinity into the logits
// ([1, 1, V], changed in place). A filter keeps no state between steps, so one object may serve
// several decodings at once. Every step runs every filter, so they touch only the entries they
// change (plus, for the timestamp rules, one read of the vocabulary) and allocate nothing.
#include "Ondrel/Core/SpecialTokens.h"
#include "Platform/ML/MLMultiArray.h"

#include <functional>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace ondrel {

// The logits of every token (the last dimension) as single-precision values.
std::vector<float> logitsValues(const platform::ml::MLMultiArray& logits);

// Calls `body(values, count, first)` on the logits of tokens [begin, end) (clamped to the
// vocabulary) in order, a stack-sized block of single-precision values at a time.
void forEachLogitsBlock(const platform::ml::MLMultiArray& logits, int64_t begin, int64_t end,
                        const std::function<void(const float* values, size_t count, int64_t first)>& body);

class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;
    // `tokens` is the whole token list so far (prompt included); its length tells the step.
    // Returns the same array. Never fails; ids outside the logits are never written.
    virtual platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const = 0;
};

// Forbids a fixed list of tokens at every step. Negative ids are dropped at construction.
class SuppressTokensFilter final : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<int64_t> suppressTokens);
    platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const override;

    const std::vector<int64_t> suppressTokens;
};

// No blank and no end of text as the first sampled token: fires only when the token list holds
// exactly `sampleBegin` tokens.
class SuppressBlankFilter final : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, int64_t sampleBegin);
    platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const override;

    const SpecialTokens specialTokens;
    const int64_t sampleBegin;
};

// Pairing and ordering of timestamp tokens, and a forced timestamp when timestamps together are
// more likely than any other token.
class TimestampRulesFilter final : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, int64_t sampleBegin, std::optional<int64_t> maxInitialTimestampIndex,
                         bool isModelMultilingual);
    platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const override;

    const SpecialTokens specialTokens;
    const int64_t sampleBegin;
    // Kept, not applied: the rules do not limit the first timestamp.
    const std::optional<int64_t> maxInitialTimestampIndex;
    const bool isModelMultilingual;

private:
    bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::ml::MLMultiArray& logits, int64_t timeTokenBegin) const;
};

// Leaves only language tokens selectable once the token list holds `sampleBegin` tokens.
class LanguageLogitsFilter final : public LogitsFiltering {
public:
    // Throws std::invalid_argument for a negative logitsDim.
    LanguageLogitsFilter(std::unordered_set<int64_t> allLanguageTokens, int64_t logitsDim, int64_t sampleBegin);
    platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const override;

    const std::unordered_set<int64_t> allLanguageTokens;
    const int64_t logitsDim;
    const int64_t sampleBegin;
    // The tokens of [0, logitsDim) that are no language token: the ones the filter forbids.
    const int64_t nonLanguageTokenCount;

private:
    // The language tokens inside [0, logitsDim), ascending.
    const std::vector<int64_t> languageTokensInRange_;
};

} // namespace ondrel
