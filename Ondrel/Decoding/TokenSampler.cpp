#include "Ondrel/Decoding/TokenSampler.h"

#include "Ondrel/Decoding/LogitsFilters.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/Foundation/Json.h"
#include "Platform/ML/MLMultiArray.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ondrel {

using platform::ml::Float16;
namespace nn = platform::accelerate;

GreedyTokenSampler::GreedyTokenSampler(Float16 temperature, int64_t topK, int64_t eotToken, std::optional<uint64_t> seed)
    : temperature_(temperature), topK_(topK), eotToken_(eotToken), random_(seed ? *seed : std::random_device{}()) {}

GreedyTokenSampler::Sample GreedyTokenSampler::sample(const platform::ml::MLMultiArray& logits) {
    std::vector<float> x = logitsValues(logits);
    const size_t n = x.size();
    if (n == 0) throw WhisperError::decodingFailed("Sampling error: the logits are empty");

    // A temperature so small that its inverse overflows half precision is the greedy choice too.
    const float alpha = float(temperature_) == 0.0f ? 0.0f : float(Float16(1.0f / float(temperature_)));
    const bool greedy = float(temperature_) == 0.0f || !std::isfinite(alpha);
    std::vector<float> input = x;
    if (!greedy) {
        // Scaled as half-precision values, the way the model's own outputs are held.
        nn::linear(input.data(), input.data(), n, alpha);
        std::vector<Float16> halves(n);
        platform::ml::narrow(input.data(), halves.data(), n);
        platform::ml::widen(halves.data(), input.data(), n);
    }
    // log P[t] = input[t] - log Σ exp(input): the probabilities themselves are never needed in full.
    const float logNormalizer = nn::logSumExp(input.data(), n);

    size_t token = 0;
    if (greedy) {
        token = nn::argmax(x.data(), n);
    } else {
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
        token = size_t(top[position].index);
    }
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
