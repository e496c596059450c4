#include "Ondrel/Decoding/LogitsFilters.h"

#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/ML/Float16.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ondrel {

using platform::ml::MLMultiArray;

namespace {

constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();

// Size of the last dimension (the vocabulary).
int64_t vocabulary(const MLMultiArray& logits) { return logits.shape().empty() ? 0 : logits.shape().back(); }

// Element offset of token t in the last dimension (leading indexes 0).
int64_t offsetOf(const MLMultiArray& logits, int64_t token) { return token * logits.strides().back(); }

void forbid(MLMultiArray& logits, int64_t token) {
    if (token < 0 || token >= vocabulary(logits)) return;
    if (logits.dataType() == platform::ml::MLMultiArrayDataType::float16) {
        static_cast<platform::ml::Float16*>(logits.dataPointer())[offsetOf(logits, token)] = platform::ml::Float16::negativeInfinity();
    } else {
        platform::ml::storeElement(logits.dataPointer(), logits.dataType(), offsetOf(logits, token), negativeInfinity);
    }
}

void forbid(MLMultiArray& logits, const std::vector<LogitsIndex>& indexes) {
    for (const auto& index : indexes) forbid(logits, index[2]);
}

// Tokens [begin, end), clamped to the vocabulary.
void forbidRange(MLMultiArray& logits, int64_t begin, int64_t end) {
    begin = std::max<int64_t>(begin, 0);
    end = std::min(end, vocabulary(logits));
    for (int64_t t = begin; t < end; ++t) forbid(logits, t);
}

std::vector<LogitsIndex> indexesOf(const std::vector<int64_t>& tokens) {
    std::vector<LogitsIndex> indexes;
    for (int64_t t : tokens) indexes.push_back({0, 0, t});
    return indexes;
}

std::vector<int64_t> withoutNegatives(std::vector<int64_t> tokens) {
    std::erase_if(tokens, [](int64_t t) { return t < 0; });
    return tokens;
}

} // namespace

std::vector<float> logitsValues(const MLMultiArray& logits) {
    const int64_t count = vocabulary(logits);
    std::vector<float> values(static_cast<size_t>(std::max<int64_t>(count, 0)));
    if (count <= 0) return values;
    if (logits.dataType() == platform::ml::MLMultiArrayDataType::float16 && logits.strides().back() == 1) {
        platform::ml::widen(static_cast<const platform::ml::Float16*>(logits.dataPointer()), values.data(), values.size());
    } else {
        for (int64_t t = 0; t < count; ++t) {
            values[size_t(t)] = float(platform::ml::loadElement(logits.dataPointer(), logits.dataType(), offsetOf(logits, t)));
        }
    }
    return values;
}

SuppressTokensFilter::SuppressTokensFilter(std::vector<int64_t> tokens)
    : suppressTokens(withoutNegatives(std::move(tokens))), suppressTokenIndexes(indexesOf(suppressTokens)) {}

MLMultiArray SuppressTokensFilter::filterLogits(MLMultiArray logits, const std::vector<int64_t>&) const {
    forbid(logits, suppressTokenIndexes);
    return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, int64_t sampleBegin)
    : specialTokens(specialTokens), sampleBegin(sampleBegin),
      suppressTokenIndexes(indexesOf({specialTokens.whitespaceToken, specialTokens.endToken})) {}

MLMultiArray SuppressBlankFilter::filterLogits(MLMultiArray logits, const std::vector<int64_t>& tokens) const {
    if (int64_t(tokens.size()) == sampleBegin) forbid(logits, suppressTokenIndexes);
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
        for (int64_t p = begin; p < n; ++p) {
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
    const std::vector<float> values = logitsValues(logits);
    const size_t o = size_t(timeTokenBegin);
    // Log-probabilities are logits less log Σ exp(logits) over the whole vocabulary, so the two
    // log-sum-exps over the parts give everything in one pass.
    namespace nn = platform::accelerate;
    const float timestampSum = nn::logSumExp(values.data() + o, values.size() - o);
    const float textSum = nn::logSumExp(values.data(), o);
    const float parts[] = {timestampSum, textSum};
    const float normalizer = nn::logSumExp(parts, 2);
    // Both results held in half precision, as the model's own figures are.
    const float timestampLogProb = float(platform::ml::Float16(timestampSum - normalizer));
    const float maxTextTokenLogProb = float(platform::ml::Float16(nn::maximum(values.data(), o) - normalizer));
    return timestampLogProb > maxTextTokenLogProb;
}

LanguageLogitsFilter::LanguageLogitsFilter(std::unordered_set<int64_t> languageTokens, int64_t logitsDim, int64_t sampleBegin)
    : allLanguageTokens(std::move(languageTokens)), logitsDim(logitsDim), sampleBegin(sampleBegin),
      nonLanguageTokenIndexes(getNonLanguageTokenIndexes(logitsDim, allLanguageTokens)) {}

std::vector<LogitsIndex> LanguageLogitsFilter::getNonLanguageTokenIndexes(int64_t logitsDim, const std::unordered_set<int64_t>& allLanguageTokens) {
    if (logitsDim < 0) throw std::invalid_argument("logitsDim must not be negative");
    std::vector<LogitsIndex> indexes;
    indexes.reserve(size_t(logitsDim));
    for (int64_t t = 0; t < logitsDim; ++t) {
        if (!allLanguageTokens.count(t)) indexes.push_back({0, 0, t});
    }
    return indexes;
}

MLMultiArray LanguageLogitsFilter::filterLogits(MLMultiArray logits, const std::vector<int64_t>& tokens) const {
    if (int64_t(tokens.size()) >= sampleBegin) forbid(logits, nonLanguageTokenIndexes);
    return logits;
}

} // namespace ondrel
