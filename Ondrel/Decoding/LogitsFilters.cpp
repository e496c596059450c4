#include "Ondrel/Decoding/LogitsFilters.h"

#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/ML/Float16.h"
#include "Platform/ML/runtime/kernels/ExpSum.h"
#include "Platform/ML/runtime/kernels/Half.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ondrel {

using platform::ml::Float16;
using platform::ml::MLMultiArray;

namespace {

constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
constexpr size_t blockSize = 512;

// Size of the last dimension (the vocabulary).
int64_t vocabulary(const MLMultiArray& logits) { return logits.shape().empty() ? 0 : logits.shape().back(); }

// Element offset of token t in the last dimension (leading indexes 0).
int64_t offsetOf(const MLMultiArray& logits, int64_t token) { return token * logits.strides().back(); }

bool isPackedHalves(const MLMultiArray& logits) {
    return logits.dataType() == platform::ml::MLMultiArrayDataType::float16 && logits.strides().back() == 1;
}

// Tokens [begin, end), clamped to the vocabulary.
void forbidRange(MLMultiArray& logits, int64_t begin, int64_t end) {
    begin = std::max<int64_t>(begin, 0);
    end = std::min(end, vocabulary(logits));
    if (begin >= end) return;
    if (isPackedHalves(logits)) {
        auto* data = static_cast<Float16*>(logits.dataPointer());
        std::fill(data + begin, data + end, Float16::negativeInfinity());
        return;
    }
    for (int64_t t = begin; t < end; ++t) {
        platform::ml::storeElement(logits.dataPointer(), logits.dataType(), offsetOf(logits, t), negativeInfinity);
    }
}

void forbid(MLMultiArray& logits, int64_t token) {
    if (token >= 0 && token < vocabulary(logits)) forbidRange(logits, token, token + 1);
}

void forbid(MLMultiArray& logits, const std::vector<int64_t>& tokens) {
    for (int64_t token : tokens) forbid(logits, token);
}

std::vector<int64_t> withoutNegatives(std::vector<int64_t> tokens) {
    std::erase_if(tokens, [](int64_t t) { return t < 0; });
    return tokens;
}

// The largest logit of [begin, end), NaN skipped; negative infinity when there is none.
float largestLogit(const MLMultiArray& logits, int64_t begin, int64_t end) {
    float best = -std::numeric_limits<float>::infinity();
    forEachLogitsBlock(logits, begin, end, [&](const float* x, size_t n, int64_t) { best = platform::ml::runtime::largest(best, x, n); });
    return best;
}

// log Σ exp over the logits of [begin, end): the same sums in the same order as
// platform::accelerate::logSumExp over those values, so the results are the same to the bit.
float logSumExpOfLogits(const MLMultiArray& logits, int64_t begin, int64_t end) {
    const float top = largestLogit(logits, begin, end);
    if (!std::isfinite(top)) return top;
    double total = 0;
    forEachLogitsBlock(logits, begin, end, [&](const float* x, size_t n, int64_t) {
        total = platform::ml::runtime::accumulateExpShifted(total, x, n, top);
    });
    return top + float(std::log(total));
}

} // namespace

void forEachLogitsBlock(const MLMultiArray& logits, int64_t begin, int64_t end,
                        const std::function<void(const float* values, size_t count, int64_t first)>& body) {
    begin = std::max<int64_t>(begin, 0);
    end = std::min(end, vocabulary(logits));
    float block[blockSize];
    const bool halves = isPackedHalves(logits);
    for (int64_t first = begin; first < end; first += int64_t(blockSize)) {
        const size_t count = size_t(std::min<int64_t>(int64_t(blockSize), end - first));
        if (halves) {
            platform::ml::runtime::halfToFloat(static_cast<const platform::ml::runtime::half_bits*>(logits.dataPointer()) + first, block, count);
        } else {
            for (size_t i = 0; i < count; ++i) {
                block[i] = float(platform::ml::loadElement(logits.dataPointer(), logits.dataType(), offsetOf(logits, first + int64_t(i))));
            }
        }
        body(block, count, first);
    }
}

std::vector<float> logitsValues(const MLMultiArray& logits) {
    std::vector<float> values(size_t(std::max<int64_t>(vocabulary(logits), 0)));
    forEachLogitsBlock(logits, 0, vocabulary(logits),
                       [&](const float* x, size_t n, int64_t first) { std::copy(x, x + n, values.begin() + first); });
    return values;
}

SuppressTokensFilter::SuppressTokensFilter(std::vector<int64_t> tokens) : suppressTokens(withoutNegatives(std::move(tokens))) {}

MLMultiArray SuppressTokensFilter::filterLogits(MLMultiArray logits, const std::vector<int64_t>&) const {
    forbid(logits, suppressTokens);
    return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, int64_t sampleBegin)
    : specialTokens(specialTokens), sampleBegin(sampleBegin) {}

MLMultiArray SuppressBlankFilter::filterLogits(MLMultiArray logits, const std::vector<int64_t>& tokens) const {
    if (int64_t(tokens.size()) == sampleBegin) {
        forbid(logits, specialTokens.whitespaceToken);
        forbid(logits, specialTokens.endToken);
    }
    return logits;
}

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, int64_t sampleBegin, std::optional<int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens(specialTokens), sampleBegin(sampleBegin), maxInitialTimestampIndex(maxInitialTimestampIndex),
      isModelMultilingual(isModelMultilingual) {}

MLMultiArray TimestampRulesFilter::filterLogits(MLMultiArray logits, const std::vector<int64_t>& tokens) const {
    const int64_t n = int64_t(tokens.size());
    const int64_t timeTokenBegin = specialTokens.timeTokenBegin;

    int64_t begin = sampleBegin;
    if (isModelMultilingual) {
        // The task token ends the fixed prompt; a list that starts with previous text has none
        // among its first three tokens and gets no timestamp rules at all.
        std::optional<int64_t> taskPosition;
        for (int64_t p = 0; p < std::min<int64_t>(n, 3); ++p) {
            if (tokens[size_t(p)] == specialTokens.transcribeToken || tokens[size_t(p)] == specialTokens.translateToken) {
                taskPosition = p;
                break;
            }
        }
        if (!taskPosition) return logits;
        begin = std::max(sampleBegin, *taskPosition + 1);
    }
    begin = std::max<int64_t>(begin, 0);
    if (n < begin) return logits;

    forbid(logits, specialTokens.noTimestampsToken);

    // The prompt's last token is the first segment's start: the decoder keeps the model's own
    // timestamp there in place of <|0.00|>. Timestamps after it must not fall below it, or the
    // first segment could end before it began.
    const bool promptEndsWithTimestamp = begin > 0 && tokens[size_t(begin - 1)] >= timeTokenBegin;
    if (n == begin && promptEndsWithTimestamp) forbidRange(logits, timeTokenBegin, tokens[size_t(begin - 1)]);

    if (n > begin) {
        const int64_t last = tokens[size_t(n - 1)];
        const bool lastWasTimestamp = last >= timeTokenBegin;
        const bool penultimateWasTimestamp = n - begin < 2 || tokens[size_t(n - 2)] >= timeTokenBegin;
        bool timestampMustFollow = false;
        if (lastWasTimestamp) {
            if (penultimateWasTimestamp) {
                // Two timestamps in a row close a segment: text (or the end) comes next.
                forbidRange(logits, timeTokenBegin, vocabulary(logits));
            } else {
                // A timestamp after text closes the segment: another timestamp (or the end) comes next.
                timestampMustFollow = true;
                forbidRange(logits, 0, specialTokens.endToken);
            }
        }
        std::optional<int64_t> lastTimestamp;
        for (int64_t p = promptEndsWithTimestamp ? begin - 1 : begin; p < n; ++p) {
            if (tokens[size_t(p)] >= timeTokenBegin) lastTimestamp = tokens[size_t(p)];
        }
        if (lastTimestamp) {
            // A segment may start where the last one ended, but never end where it began.
            const int64_t end = timestampMustFollow ? *lastTimestamp : *lastTimestamp + 1;
            forbidRange(logits, timeTokenBegin, end);
        }
    }

    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logits, timeTokenBegin)) forbidRange(logits, 0, timeTokenBegin);
    return logits;
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const MLMultiArray& logits, int64_t timeTokenBegin) const {
    const int64_t count = vocabulary(logits);
    if (timeTokenBegin <= 0 || timeTokenBegin >= count) return false;
    // Log-probabilities are logits less log Σ exp(logits) over the whole vocabulary.
    const float timestampSum = logSumExpOfLogits(logits, timeTokenBegin, count);
    const float maxTextLogit = largestLogit(logits, 0, timeTokenBegin);
    // Both sides below lose the same normalizer and are rounded the same way, which keeps their
    // order: only when the timestamps lead is the normalizer (a pass of exponentials over the text
    // tokens) needed to see whether the lead survives the rounding.
    if (!(timestampSum > maxTextLogit)) return false;
    namespace nn = platform::accelerate;
    const float textSum = logSumExpOfLogits(logits, 0, timeTokenBegin);
    const float parts[] = {timestampSum, textSum};
    const float normalizer = nn::logSumExp(parts, 2);
    // Both results held in half precision, as the model's own figures are.
    const float timestampLogProb = float(platform::ml::Float16(timestampSum - normalizer));
    const float maxTextTokenLogProb = float(platform::ml::Float16(maxTextLogit - normalizer));
    return timestampLogProb > maxTextTokenLogProb;
}

namespace {

std::vector<int64_t> languageTokensBelow(const std::unordered_set<int64_t>& languageTokens, int64_t logitsDim) {
    if (logitsDim < 0) throw std::invalid_argument("logitsDim must not be negative");
    std::vector<int64_t> tokens;
    for (int64_t t : languageTokens) {
        if (t >= 0 && t < logitsDim) tokens.push_back(t);
    }
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

} // namespace

LanguageLogitsFilter::LanguageLogitsFilter(std::unordered_set<int64_t> languageTokens, int64_t logitsDim, int64_t sampleBegin)
    : allLanguageTokens(std::move(languageTokens)), logitsDim(logitsDim), sampleBegin(sampleBegin),
      nonLanguageTokenCount(logitsDim - int64_t(languageTokensBelow(allLanguageTokens, logitsDim).size())),
      languageTokensInRange_(languageTokensBelow(allLanguageTokens, logitsDim)) {}

MLMultiArray LanguageLogitsFilter::filterLogits(MLMultiArray logits, const std::vector<int64_t>& tokens) const {
    if (int64_t(tokens.size()) < sampleBegin) return logits;
    // Everything below logitsDim goes but the language tokens: runs between them.
    int64_t from = 0;
    for (int64_t language : languageTokensInRange_) {
        forbidRange(logits, from, language);
        from = language + 1;
    }
    forbidRange(logits, from, logitsDim);
    return logits;
}

} // namespace ondrel
