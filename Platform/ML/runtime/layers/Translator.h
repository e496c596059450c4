#pragma once
// A text encoder-decoder translator (the Marian Transformer: post-norm blocks, swish feed-forward,
// static sinusoidal positions, embeddings scaled by sqrt(D), one embedding table for the source,
// the target and the output projection, a bias on the logits). Weights stay half precision;
// products of many rows widen a block of weight rows at a time and multiply it through the BLAS,
// a single row goes through the half-precision matrix-vector kernel.
//
// A batch of sentences is encoded once; the decoder then steps every live hypothesis together over
// its own key-value cache. Greedy and beam search (length-normalised scores, the end token forced
// at the length limit) run on top.
#include "Platform/ML/runtime/layers/Decoder.h"

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <utility>
#include <vector>

namespace platform::ml::runtime {

struct TranslatorDimensions {
    int vocabulary = 0, width = 0, heads = 0, encoderLayers = 0, decoderLayers = 0, feedForward = 0;
    int positions = 0; // longest source and longest output, in tokens
    int padToken = 0, endToken = 0, decoderStartToken = 0;
};

struct TranslatorBlockWeights {
    HalfLinearWeights selfQkv; // query, key, value stacked [3D][D]
    HalfLinearWeights selfOut;
    NormWeights selfNorm;
    HalfLinearWeights crossQuery, crossKeyValue, crossOut; // decoder only; keys and values [2D][D]
    NormWeights crossNorm;
    HalfLinearWeights fc1, fc2;
    NormWeights finalNorm;
};

struct TranslatorWeights {
    TranslatorDimensions dimensions;
    HalfValues tokens;             // [V][D]: source and target embedding, output projection
    std::vector<float> logitsBias; // [V]
    std::vector<float> positions;  // [positions][D]
    std::vector<TranslatorBlockWeights> encoder, decoder;
};

// The static position table: sin of p / 10000^(2j/D) in the first half, cos in the second.
std::vector<float> translatorPositions(int positions, int width);

struct TranslateOptions {
    int beams = 1;          // 1: greedy
    int maxLength = 0;      // generated tokens at most, the end token included; 0: the model's limit
    double lengthPenalty = 1.0; // beam scores are summed log-probabilities / length^lengthPenalty
};

class Translator {
public:
    // Encoder output of a batch: rows padded to the longest.
    struct Encoded {
        std::size_t rows = 0, length = 0;
        std::vector<int> lengths;   // tokens per row
        std::vector<float> states;  // [rows][length][D]
    };

    // Decoding state of a set of hypotheses, each reading one encoded row.
    struct State {
        std::vector<int> sourceRow;                          // per hypothesis
        std::vector<std::vector<float>> keys, values;        // per layer [hypotheses][capacity][D]
        std::size_t limit = 0; // steps at most; the capacity grows towards it as steps need
        std::vector<std::vector<float>> crossKeys, crossValues; // per layer [rows][length][D]
        std::size_t capacity = 0, steps = 0;
        const Encoded* encoded = nullptr;
        // scratch
        std::vector<float> x, normed, qkv, attended, wide, scores, gathered;
    };

    explicit Translator(TranslatorWeights weights);
    const TranslatorDimensions& dimensions() const { return weights_.dimensions; }

    // Token rows (each ending with the end token) → encoder output. Throws std::invalid_argument
    // for an empty row, a row longer than the position table or a token outside the vocabulary.
    Encoded encode(const std::vector<std::vector<int>>& rows) const;
    // A state of one hypothesis per encoded row that takes `limit` steps at most.
    State start(const Encoded& encoded, std::size_t limit) const;
    // One step: tokens[h] for every hypothesis → logits [hypotheses][V] (the bias added).
    void step(State& state, const std::vector<int>& tokens, std::vector<float>& logits) const;
    // Keeps hypotheses `from` (in that order; an index may repeat), dropping the others.
    void select(State& state, const std::vector<int>& from) const;

    // Translates token rows; the results hold neither the start nor the end token.
    std::vector<std::vector<int>> translate(const std::vector<std::vector<int>>& rows, const TranslateOptions& options,
                                            std::stop_token stop = {}) const;

private:
    std::vector<std::vector<int>> greedy(const Encoded& encoded, int maxLength, std::stop_token stop) const;
    std::vector<std::vector<int>> beam(const Encoded& encoded, const TranslateOptions& options, int maxLength,
                                       std::stop_token stop) const;

    // Per hypothesis the `take` best (log-probability, token) continuations, best first.
    void bestContinuations(const std::vector<float>& logits, std::size_t hypotheses, bool last, std::size_t take,
                           std::vector<std::vector<std::pair<double, int>>>& best) const;

    TranslatorWeights weights_;
};

} // namespace platform::ml::runtime
