#include "Ondrel/Decoding/TokenSampler.h"

#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/Foundation/Json.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/runtime/kernels/ExpSum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ondrel {

using platform::ml::Float16;
namespace nn = platform::accelerate;

GreedyTokenSampler::GreedyTokenSampler(Float16 temperature, int64_t topK, int64_t eotToken, std::optional<uint64_t> seed)
    : temperature_(temperature), topK_(topK), eotToken_(eotToken), random_(seed ? *seed : std::random_device{}()) {}

GreedyTokenSampler::Sample GreedyTokenSampler::greedySample(const platform::ml::MLMultiArray& logits) {
    const int64_t n = logits.shape().empty() ? 0 : logits.shape().back();
    // One read for the largest logit (NaN skipped), one for the first token holding it (the first
    // token when every logit is NaN) and Σ exp(logit - largest): the sums and their order of
    // platform::accelerate's logSumExp.
    namespace runtime = platform::ml::runtime;
    float top = -std::numeric_limits<float>::infinity();
    forEachLogitsBlock(logits, 0, n, [&](const float* x, size_t count, int64_t) { top = runtime::largest(top, x, count); });
    const bool finite = std::isfinite(top);
    int64_t token = -1;
    float tokenValue = std::numeric_limits<float>::quiet_NaN();
    double total = 0;
    forEachLogitsBlock(logits, 0, n, [&](const float* x, size_t count, int64_t first) {
        if (first == 0) tokenValue = x[0];
        for (size_t i = 0; i < count && token < 0; ++i) {
            if (x[i] == top) {
                token = first + int64_t(i);
                tokenValue = x[i];
            }
        }
        if (finite) total = runtime::accumulateExpShifted(total, x, count, top);
    });
    token = std::max<int64_t>(token, 0);
    const float logNormalizer = finite ? top + float(std::log(total)) : top;
    return {token, tokenValue - logNormalizer};
}

GreedyTokenSampler::Sample GreedyTokenSampler::sample(const platform::ml::MLMultiArray& logits) {
    if (logits.shape().empty() || logits.shape().back() <= 0) throw WhisperError::decodingFailed("Sampling error: the logits are empty");
    // A temperature so small that its inverse overflows half precision is the greedy choice too.
    const float alpha = float(temperature_) == 0.0f ? 0.0f : float(Float16(1.0f / float(temperature_)));
    if (float(temperature_) == 0.0f || !std::isfinite(alpha)) return greedySample(logits);
    std::vector<float> input = logitsValues(logits);
    const size_t n = input.size();
    // Scaled as half-precision values, the way the model's own outputs are held.
    nn::linear(input.data(), input.data(), n, alpha);
    std::vector<Float16> halves(n);
    platform::ml::narrow(input.data(), halves.data(), n);
    platform::ml::widen(halves.data(), input.data(), n);
    // log P[t] = input[t] - log Σ exp(input): the probabilities themselves are never needed in full.
    const float logNormalizer = nn::logSumExp(input.data(), n);

    // K outside [1, V] would leave nothing to draw from or ask for more than there is.
    const int64_t k = std::clamp<int64_t>(topK_, 1, int64_t(n));
    // The best scaled logits are the best probabilities.
    const auto top = nn::topK(input.data(), n, size_t(k));
    std::vector<double> probabilities;
    double total = 0;
    for (const auto& entry : top) {
        probabilities.push_back(std::exp(double(entry.value) - double(logNormalizer)));
        total += probabilities.back();
    }
    size_t position = 0;
    if (std::isfinite(total) && total > 0) {
        const double r = std::uniform_real_distribution<double>(0.0, total)(random_);
        double running = 0;
        for (size_t i = 0; i < probabilities.size(); ++i) {
            running += probabilities[i];
            if (r < running) {
                position = i;
                break;
            }
        }
    }
    const size_t token = size_t(top[position].index);
    return {int64_t(token), input[token] - logNormalizer};
}

SamplingResult GreedyTokenSampler::update(const std::vector<int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                                          const std::vector<float>& logProbs) {
    const Sample next = sample(logits);
    SamplingResult result{tokens, logProbs, next.token == eotToken_};
    result.tokens.push_back(next.token);
    result.logProbs.push_back(next.logprob);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<int64_t>& tokens, const std::vector<float>& logProbs) {
    SamplingResult result{tokens, logProbs, true};
    if (result.tokens.empty() || result.tokens.back() != eotToken_) {
        result.tokens.push_back(eotToken_);
        result.logProbs.push_back(0);
    }
    return result;
}

BeamSearchTokenSampler::BeamSearchTokenSampler(int64_t beamSize, int64_t eotToken, float patience)
    : beamSize(beamSize), eotToken(eotToken), patience(patience), maxCandidates(int64_t(float(beamSize) * patience)) {
    if (maxCandidates <= 0) {
        throw std::invalid_argument("Invalid beam size " + std::to_string(beamSize) + " or patience " + platform::foundation::shortestText(patience));
    }
}

SamplingResult BeamSearchTokenSampler::update(const std::vector<int64_t>&, const platform::ml::MLMultiArray&, const std::vector<float>&) {
    throw std::logic_error("Not implemented: update(tokens:logits:logProbs:)");
}

SamplingResult BeamSearchTokenSampler::finalize(const std::vector<int64_t>&, const std::vector<float>&) {
    throw std::logic_error("Not implemented: finalize(tokens:logProbs:)");
}

} // namespace ondrel
