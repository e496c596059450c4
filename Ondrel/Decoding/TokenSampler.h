#pragma once
// Picks the next token from a decoding step's (already filtered) logits: the most likely one at
// temperature 0, otherwise a draw among the top-K tokens of the temperature-scaled distribution.
#include "Platform/ML/Float16.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace ondrel {

struct SamplingResult {
    std::vector<int64_t> tokens{};
    std::vector<float> logProbs{};
    bool completed = false;
};

class TokenSampling {
public:
    virtual ~TokenSampling() = default;
    // The temperature the sampler draws at (0: always the most likely token).
    virtual platform::ml::Float16 temperature() const = 0;
    // The lists with one sampled token and its natural-log probability appended; completed when
    // the token is the end-of-text token.
    virtual SamplingResult update(const std::vector<int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    // The lists ending with the end-of-text token (appended with log-probability 0 when missing),
    // completed.
    virtual SamplingResult finalize(const std::vector<int64_t>& tokens, const std::vector<float>& logProbs) = 0;
};

// One sampler per decoding attempt, used by one task at a time.
class GreedyTokenSampler final : public TokenSampling {
public:
    // Above temperature 0 the draw is among the `topK` most likely tokens. Without a seed the draws
    // come from the system's random source; with one they repeat.
    GreedyTokenSampler(platform::ml::Float16 temperature, int64_t topK, int64_t eotToken,
                       std::optional<uint64_t> seed = std::nullopt);

    platform::ml::Float16 temperature() const override { return temperature_; }
    int64_t topK() const { return topK_; }
    int64_t eotToken() const { return eotToken_; }

    // Throws WhisperError::decodingFailed for logits without elements.
    SamplingResult update(const std::vector<int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<int64_t>& tokens, const std::vector<float>& logProbs) override;

private:
    struct Sample {
        int64_t token = 0;
        float logprob = 0;
    };
    Sample sample(const platform::ml::MLMultiArray& logits);
    // Temperature 0: the most likely token, read from the logits in place.
    static Sample greedySample(const platform::ml::MLMultiArray& logits);

    platform::ml::Float16 temperature_;
    int64_t topK_;
    int64_t eotToken_;
    std::mt19937_64 random_;
};

// Declared for completeness; no part of the engine builds one and it does not sample.
class BeamSearchTokenSampler final : public TokenSampling {
public:
    // Throws std::invalid_argument "Invalid beam size <n> or patience <p>" when beamSize × patience
    // is below 1.
    BeamSearchTokenSampler(int64_t beamSize, int64_t eotToken, float patience = 1);

    int64_t beamSize = 0;
    int64_t eotToken = 0;
    float patience = 1;
    int64_t maxCandidates = 0;
    std::vector<float> finishedSequences{};

    void reset() { finishedSequences.clear(); }
    platform::ml::Float16 temperature() const override { return platform::ml::Float16(0.0f); }
    // Both throw std::logic_error ("Not implemented: ...").
    SamplingResult update(const std::vector<int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<int64_t>& tokens, const std::vector<float>& logProbs) override;
};

} // namespace ondrel
