/*
 * Translates batches of token rows with an encoder-decoder transformer, by greedy or beam search.
 * The source rows are encoded once, a state is started from the result, and then the search
 * alternates between a step, which scores the next token of every live hypothesis, and a
 * selection, which reorders the caches to match the hypotheses it keeps. Hypotheses in one state
 * are always at the same position. The state points at the encoded batch, which must outlive it,
 * and the search's own lists must stay in the same order as the state's hypotheses. Layers here
 * normalise after adding the residual.
 */
#include "Platform/ML/runtime/layers/Translator.h"

#include "Platform/Accelerate/NeuralNetwork.h"
#include "Platform/Accelerate/Vector.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/runtime/kernels/Compute.h"
#include "Platform/ML/runtime/kernels/Gemv.h"
#include "Platform/ML/runtime/kernels/Vector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace platform::ml::runtime {
namespace {

// y[r] = x[r] W^T + b for `rows` rows. One row goes through the matrix-vector kernel; more rows
// widen a block of weight rows per task and multiply it with every row at once.
void halfProduct(const half_bits* w, const float* bias, std::size_t outputs, std::size_t inputs, const float* x,
                 std::size_t rows, float* y) {
    if (rows == 0) {
        return;
    }
    if (rows == 1) {
        gemvHalf(w, x, bias, y, outputs, inputs);
        return;
    }
    constexpr std::size_t kBlock = 64;
    // 1000 outputs make 16 blocks, the last with 40. Each block fills its own output columns for
    // every row, so tasks do not overlap.
    const std::size_t blocks = (outputs + kBlock - 1) / kBlock;
    parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
        // Keeps its capacity between calls on the same thread, so widening seldom allocates. At
        // most 64 weight rows are held in single precision per thread.
        thread_local std::vector<float> wide;
        for (std::size_t b = begin; b < end; ++b) {
            const std::size_t first = b * kBlock, count = std::min(kBlock, outputs - first);
            wide.resize(count * inputs);
            halfToFloat(w + first * inputs, wide.data(), count * inputs);
            sgemmSerial(false, true, int(rows), int(count), int(inputs), 1.0f, x, int(inputs), wide.data(), int(inputs),
                        0.0f, y + first, int(outputs));
            if (bias) {
                for (std::size_t r = 0; r < rows; ++r) {
                    accelerate::add(bias + first, y + r * outputs + first, count);
                }
            }
        }
    });
}

void linear(const HalfLinearWeights& layer, const float* x, std::size_t rows, float* y) {
    // An empty bias vector means no bias and is passed on as null.
    halfProduct(layer.weight.data(), layer.bias.empty() ? nullptr : layer.bias.data(), layer.outputs, layer.inputs, x,
                rows, y);
}

void swish(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // For large negative x the exponential overflows to infinity and the quotient becomes
        // zero, which is the right limit. For x = 1 the result is 1 / 1.368 = 0.731.
        x[i] = x[i] / (1.0f + std::exp(-x[i]));
    }
}

// x = LayerNorm(x + y), row by row.
void addNorm(float* x, const float* y, std::size_t rows, std::size_t width, const NormWeights& norm) {
    parallelFor(rows, 8, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t r = begin; r < end; ++r) {
            accelerate::add(y + r * width, x + r * width, width);
            layerNorm(x + r * width, x + r * width, width, norm.gamma.data(), norm.beta.data());
        }
    });
}

void feedForward(const TranslatorBlockWeights& block, float* x, std::size_t rows, std::vector<float>& wide,
                 std::vector<float>& out) {
    const std::size_t d = block.fc2.outputs, f = block.fc1.outputs;
    // Both buffers belong to the caller and are reused between layers. `out` must not be the
    // storage of x, because addNorm still needs the old x for the residual sum.
    wide.resize(rows * f);
    out.resize(rows * d);
    linear(block.fc1, x, rows, wide.data());
    parallelFor(rows, 4, [&](std::size_t begin, std::size_t end, std::size_t) { swish(wide.data() + begin * f, (end - begin) * f); });
    linear(block.fc2, wide.data(), rows, out.data());
    addNorm(x, out.data(), rows, d, block.finalNorm);
}

// One query row against `count` keys (rows `keyStride` apart) and values: softmax(q k / sqrt) v.
void attendRow(const float* q, const float* keys, const float* values, std::size_t stride, std::size_t count,
               std::size_t headWidth, float scale, float* scores, float* out) {
    // The caller limits `count` to the positions that may be seen, so no mask is needed. `scores`
    // must have room for `count` floats.
    for (std::size_t j = 0; j < count; ++j) {
        scores[j] = dot(q, keys + j * stride, headWidth) * scale;
    }
    accelerate::softmax(scores, scores, count);
    // The mixing loop adds onto the output, so what an earlier layer left there has to go first.
    std::fill(out, out + headWidth, 0.0f);
    for (std::size_t j = 0; j < count; ++j) {
        axpy(scores[j], values + j * stride, out, headWidth);
    }
}

// Token ids index the embedding table directly, so this has to run before any lookup.
void checkTokens(const std::vector<int>& row, int vocabulary) {
    for (int token : row) {
        if (token < 0 || token >= vocabulary) {
            throw std::invalid_argument("token " + std::to_string(token) + " is outside the vocabulary of " +
                                        std::to_string(vocabulary));
        }
    }
}

} // namespace

// The exponent divides by the full width, unlike sinusoidalPositions, so the two tables are not
// interchangeable. With width 4, column 1 at position 1 has an angle of 1 / 100 here, against 1 /
// 10000 there. Sines fill the first half of a row and cosines the second.
std::vector<float> translatorPositions(int positions, int width) {
    const int half = width / 2;
    std::vector<float> table(std::size_t(positions) * width, 0.0f);
    for (int p = 0; p < positions; ++p) {
        for (int j = 0; j < half; ++j) {
            const double angle = p / std::pow(10000.0, 2.0 * j / width);
            table[std::size_t(p) * width + j] = float(std::sin(angle));
            table[std::size_t(p) * width + half + j] = float(std::cos(angle));
        }
    }
    return table;
}

Translator::Translator(TranslatorWeights weights) : weights_(std::move(weights)) {
    const auto& d = weights_.dimensions;
    // The table sizes are checked because later lookups index them with no bounds check. Heads
    // must divide the width for the per-head slices.
    if (d.width <= 0 || d.heads <= 0 || d.width % d.heads != 0 || d.vocabulary <= 0 || d.positions <= 0 ||
        weights_.tokens.size() != std::size_t(d.vocabulary) * d.width ||
        weights_.positions.size() != std::size_t(d.positions) * d.width ||
        weights_.logitsBias.size() != std::size_t(d.vocabulary) || weights_.encoder.empty() || weights_.decoder.empty()) {
        throw std::invalid_argument("translator: unusable dimensions");
    }
}

Translator::Encoded Translator::encode(const std::vector<std::vector<int>>& rows) const {
    const auto& dims = weights_.dimensions;
    const std::size_t d = dims.width, heads = dims.heads, headWidth = d / heads;
    Encoded e;
    e.rows = rows.size();
    for (const auto& row : rows) {
        // The position table bounds the row length. An empty row would leave attention with no
        // keys to weigh.
        if (row.empty() || row.size() > std::size_t(dims.positions)) {
            throw std::invalid_argument("a source row must hold 1 to " + std::to_string(dims.positions) + " tokens, not " +
                                        std::to_string(row.size()));
        }
        checkTokens(row, dims.vocabulary);
        e.lengths.push_back(int(row.size()));
        // Rows are laid out at the length of the longest one, while `lengths` keeps the real
        // counts that attention goes by.
        e.length = std::max(e.length, row.size());
    }
    const std::size_t total = e.rows * e.length;
    e.states.assign(total * d, 0.0f);
    float* x = e.states.data();
    const float scale = std::sqrt(float(d));
    parallelFor(total, 16, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            // Rows of 3 and 5 tokens give a length of 5 and 10 cells, and cell 7 is then row 1,
            // position 2.
            const std::size_t r = i / e.length, t = i % e.length;
            // Cells past the end of a row get the padding token, so every cell is defined.
            // Attention never uses them as keys or values.
            const int token = t < rows[r].size() ? rows[r][t] : dims.padToken;
            float* row = x + i * d;
            halfToFloat(weights_.tokens.data() + std::size_t(token) * d, row, d);
            for (std::size_t c = 0; c < d; ++c) {
                // The embedding is scaled by sqrt(D) before the position is added, and the
                // decoder's step must do the same.
                row[c] = row[c] * scale + weights_.positions[t * d + c];
            }
        }
    });
    std::vector<float> qkv(total * 3 * d), attended(total * d), out(total * d), wide;
    const float attentionScale = 1.0f / std::sqrt(float(headWidth));
    for (const auto& block : weights_.encoder) {
        linear(block.selfQkv, x, total, qkv.data());
        parallelFor(e.rows * heads, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            thread_local std::vector<float> scores;
            scores.resize(e.length);
            for (std::size_t task = begin; task < end; ++task) {
                // `count` is the row's real length. Padded cells are still computed as queries,
                // but no later attention reads their result.
                const std::size_t r = task / heads, head = task % heads, count = std::size_t(e.lengths[r]);
                const float* base = qkv.data() + r * e.length * 3 * d + head * headWidth;
                for (std::size_t t = 0; t < e.length; ++t) {
                    attendRow(base + t * 3 * d, base + d, base + 2 * d, 3 * d, count, headWidth, attentionScale,
                              scores.data(), attended.data() + (r * e.length + t) * d + head * headWidth);
                }
            }
        });
        linear(block.selfOut, attended.data(), total, out.data());
        addNorm(x, out.data(), total, d, block.selfNorm);
        // `out` has been added into x already, so the feed-forward part can use it as scratch.
        feedForward(block, x, total, wide, out);
    }
    return e;
}

Translator::State Translator::start(const Encoded& encoded, std::size_t limit) const {
    const std::size_t d = weights_.dimensions.width, total = encoded.rows * encoded.length;
    State s;
    // Only a pointer is kept, so the encoded batch has to stay in place for as long as the state
    // is used.
    s.encoded = &encoded;
    s.limit = std::min(limit, std::size_t(weights_.dimensions.positions));
    // Most translations end long before the limit: the cache grows as steps need it.
    const std::size_t capacity = std::min<std::size_t>(s.limit, 32);
    s.capacity = capacity;
    s.sourceRow.resize(encoded.rows);
    // At the start hypothesis i belongs to source row i. Later selections change this mapping.
    std::iota(s.sourceRow.begin(), s.sourceRow.end(), 0);
    s.keys.resize(weights_.decoder.size());
    s.values.resize(weights_.decoder.size());
    for (std::size_t l = 0; l < weights_.decoder.size(); ++l) {
        // Laid out as [hypothesis][position][D] with `capacity` positions per hypothesis.
        s.keys[l].assign(encoded.rows * capacity * d, 0.0f);
        s.values[l].assign(encoded.rows * capacity * d, 0.0f);
    }
    s.crossKeys.resize(weights_.decoder.size());
    for (std::size_t l = 0; l < weights_.decoder.size(); ++l) {
        // Cross keys and values depend only on the encoder output, so they are computed once per
        // layer. They are stored by source row, not by hypothesis, so selections never have to
        // move them.
        s.crossKeys[l].resize(total * 2 * d); // [row][t][keys D | values D]
        linear(weights_.decoder[l].crossKeyValue, encoded.states.data(), total, s.crossKeys[l].data());
    }
    return s;
}

void Translator::step(State& s, const std::vector<int>& tokens, std::vector<float>& logits) const {
    const auto& dims = weights_.dimensions;
    const std::size_t d = dims.width, heads = dims.heads, headWidth = d / heads, h = tokens.size();
    // The position of the incoming tokens, shared by all hypotheses, and also the cache slot this
    // step fills.
    const std::size_t p = s.steps, length = s.encoded->length;
    if (h != s.sourceRow.size()) {
        throw std::invalid_argument("one token per hypothesis");
    }
    if (p >= s.limit) {
        throw std::out_of_range("decoder step " + std::to_string(p) + " is past the length limit");
    }
    if (p == s.capacity) {
        // Capacity doubles up to the limit: a limit of 100 gives 32, 64, then 100. Each hypothesis
        // starts at i * capacity * D, so its used part has to be copied to a new offset, and a
        // plain resize would leave the rows misplaced.
        const std::size_t capacity = std::min(s.limit, 2 * s.capacity), used = p * d;
        for (auto* caches : {&s.keys, &s.values}) {
            for (auto& cache : *caches) {
                s.gathered.assign(h * capacity * d, 0.0f);
                for (std::size_t i = 0; i < h; ++i) {
                    std::copy_n(cache.data() + i * s.capacity * d, used, s.gathered.data() + i * capacity * d);
                }
                // The old buffer becomes the scratch for the next cache.
                cache.swap(s.gathered);
            }
        }
        s.capacity = capacity;
    }
    // A bad token throws before this step's keys and values are written and before the step count
    // moves.
    checkTokens(tokens, dims.vocabulary);
    s.x.resize(h * d);
    s.qkv.resize(h * 3 * d);
    s.attended.resize(h * d);
    const float scale = std::sqrt(float(d));
    for (std::size_t i = 0; i < h; ++i) {
        float* row = s.x.data() + i * d;
        halfToFloat(weights_.tokens.data() + std::size_t(tokens[i]) * d, row, d);
        for (std::size_t c = 0; c < d; ++c) {
            row[c] = row[c] * scale + weights_.positions[p * d + c];
        }
    }
    const float attentionScale = 1.0f / std::sqrt(float(headWidth));
    for (std::size_t l = 0; l < weights_.decoder.size(); ++l) {
        const auto& block = weights_.decoder[l];
        // Taken after any growth, which replaces the buffers these pointers lead into.
        float* keys = s.keys[l].data();
        float* values = s.values[l].data();
        linear(block.selfQkv, s.x.data(), h, s.qkv.data());
        for (std::size_t i = 0; i < h; ++i) {
            // This step's key and value go into slot p before attention runs, so each token also
            // attends to itself. Looking at p + 1 slots only reaches the past and the present,
            // which makes a causal mask unnecessary.
            std::copy_n(s.qkv.data() + i * 3 * d + d, d, keys + (i * s.capacity + p) * d);
            std::copy_n(s.qkv.data() + i * 3 * d + 2 * d, d, values + (i * s.capacity + p) * d);
        }
        parallelFor(h * heads, 4, [&](std::size_t begin, std::size_t end, std::size_t) {
            thread_local std::vector<float> scores;
            scores.resize(std::max(p + 1, length));
            for (std::size_t task = begin; task < end; ++task) {
                const std::size_t i = task / heads, head = task % heads, offset = head * headWidth;
                attendRow(s.qkv.data() + i * 3 * d + offset, keys + i * s.capacity * d + offset,
                          values + i * s.capacity * d + offset, d, p + 1, headWidth, attentionScale, scores.data(),
                          s.attended.data() + i * d + offset);
            }
        });
        s.normed.resize(h * d);
        linear(block.selfOut, s.attended.data(), h, s.normed.data());
        addNorm(s.x.data(), s.normed.data(), h, d, block.selfNorm);

        // Reuses the qkv buffer with rows of D floats instead of 3 * D. The self-attention keys
        // and values in it are in the caches by now.
        linear(block.crossQuery, s.x.data(), h, s.qkv.data()); // [h][D]
        const float* cross = s.crossKeys[l].data();
        parallelFor(h * heads, 4, [&](std::size_t begin, std::size_t end, std::size_t) {
            thread_local std::vector<float> scores;
            scores.resize(length);
            for (std::size_t task = begin; task < end; ++task) {
                const std::size_t i = task / heads, head = task % heads, offset = head * headWidth;
                // Several hypotheses may share a source row: with a mapping of {0, 0, 2},
                // hypotheses 0 and 1 both read row 0.
                const std::size_t row = std::size_t(s.sourceRow[i]);
                const float* base = cross + row * length * 2 * d + offset;
                attendRow(s.qkv.data() + i * d + offset, base, base + d, 2 * d, std::size_t(s.encoded->lengths[row]),
                          headWidth, attentionScale, scores.data(), s.attended.data() + i * d + offset);
            }
        });
        linear(block.crossOut, s.attended.data(), h, s.normed.data());
        addNorm(s.x.data(), s.normed.data(), h, d, block.crossNorm);
        feedForward(block, s.x.data(), h, s.wide, s.normed);
    }
    logits.resize(h * std::size_t(dims.vocabulary));
    // The embedding table doubles as the output projection, so a token's logit is the dot product
    // of the final state with its embedding, plus its bias.
    halfProduct(weights_.tokens.data(), weights_.logitsBias.data(), std::size_t(dims.vocabulary), d, s.x.data(), h,
                logits.data());
    // Advanced last, since everything above relies on the old position, and select counts the slot
    // just filled as used.
    ++s.steps;
}

// Makes hypothesis i continue the old hypothesis from[i]. An index may repeat, when a beam splits,
// or be absent, when a hypothesis ends.
void Translator::select(State& s, const std::vector<int>& from) const {
    const std::size_t d = weights_.dimensions.width, used = s.steps * d, slot = s.capacity * d;
    // All indices are checked before anything moves, so a throw leaves the state as it was.
    for (int index : from) {
        if (index < 0 || std::size_t(index) >= s.sourceRow.size()) {
            throw std::out_of_range("no hypothesis " + std::to_string(index));
        }
    }
    // The sizes must agree too: keeping {0, 1} out of three hypotheses is a prefix, not an
    // identity.
    bool identity = from.size() == s.sourceRow.size();
    for (std::size_t i = 0; identity && i < from.size(); ++i) {
        identity = from[i] == int(i);
    }
    if (identity) {
        return;
    }
    for (auto* caches : {&s.keys, &s.values}) {
        for (auto& cache : *caches) {
            s.gathered.resize(from.size() * slot);
            parallelFor(from.size(), 1, [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t i = begin; i < end; ++i) {
                    // Only filled positions are copied. The rest of a slot may hold stale values,
                    // but a step writes each position before attention reads it. Gathering into a
                    // separate buffer keeps the sources intact for orders such as {1, 0}.
                    std::copy_n(cache.data() + std::size_t(from[i]) * slot, used, s.gathered.data() + i * slot);
                }
            });
            cache.swap(s.gathered);
        }
    }
    std::vector<int> rows(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) {
        // Goes through the old mapping: with source rows {0, 2}, choosing {1, 1} gives {2, 2}.
        rows[i] = s.sourceRow[std::size_t(from[i])];
    }
    s.sourceRow = std::move(rows);
}

std::vector<std::vector<int>> Translator::translate(const std::vector<std::vector<int>>& rows,
                                                    const TranslateOptions& options, std::stop_token stop) const {
    if (rows.empty()) {
        return {};
    }
    if (options.beams < 1 || options.beams > 64) {
        throw std::invalid_argument("beams must be 1 to 64, not " + std::to_string(options.beams));
    }
    const int limit = weights_.dimensions.positions;
    // A maximum length of zero or less means the model's own limit, the size of the position
    // table.
    const int maxLength = options.maxLength > 0 ? std::min(options.maxLength, limit) : limit;
    platform::dispatch::checkCancellation(stop);
    // Held here for the whole search, because the state inside greedy or beam points at it.
    const Encoded encoded = encode(rows);
    return options.beams == 1 ? greedy(encoded, maxLength, stop) : beam(encoded, options, maxLength, stop);
}

std::vector<std::vector<int>> Translator::greedy(const Encoded& encoded, int maxLength, std::stop_token stop) const {
    const auto& dims = weights_.dimensions;
    const std::size_t v = std::size_t(dims.vocabulary);
    std::vector<std::vector<int>> results(encoded.rows);
    State state = start(encoded, std::size_t(maxLength));
    // alive[i] is the result row that hypothesis i writes to. It has to shrink in step with the
    // state and the tokens.
    std::vector<int> alive(encoded.rows), tokens(encoded.rows, dims.decoderStartToken);
    std::iota(alive.begin(), alive.end(), 0);
    std::vector<float> logits;
    for (int step = 0; step < maxLength && !alive.empty(); ++step) {
        platform::dispatch::checkCancellation(stop);
        this->step(state, tokens, logits);
        std::vector<int> keep, nextAlive, nextTokens;
        for (std::size_t i = 0; i < alive.size(); ++i) {
            int token = dims.endToken;
            // On the last step the token stays the end token whatever the logits say, so a result
            // holds at most maxLength - 1 tokens.
            if (step + 1 < maxLength) {
                float* row = logits.data() + i * v;
                // Keeps padding from being chosen. The logits are rewritten by the next step, so
                // changing them here does no harm.
                row[dims.padToken] = -std::numeric_limits<float>::infinity();
                // Takes the first maximum, so the lower token wins a tie.
                token = int(std::max_element(row, row + v) - row);
            }
            if (token == dims.endToken) {
                continue;
            }
            results[std::size_t(alive[i])].push_back(token);
            keep.push_back(int(i));
            nextAlive.push_back(alive[i]);
            nextTokens.push_back(token);
        }
        // The caches only need compacting when a row has ended, since the kept indices stay in
        // ascending order.
        if (keep.size() != alive.size()) {
            select(state, keep);
        }
        alive = std::move(nextAlive);
        tokens = std::move(nextTokens);
    }
    return results;
}

namespace {

// An ended translation: its score is already divided by the length term, and its tokens leave out
// the end token.
struct Finished {
    double score;
    std::vector<int> tokens;
};

// A possible continuation with its summed log-probability, not yet divided by length. With V =
// 1000, hypothesis 2 and token 37 give index 2037, and division and remainder recover both.
struct Candidate {
    double score;
    std::size_t index; // hypothesis within the sentence * V + token
};

} // namespace

void Translator::bestContinuations(const std::vector<float>& logits, std::size_t hypotheses, bool last, std::size_t take,
                                   std::vector<std::vector<std::pair<double, int>>>& best) const {
    const auto& dims = weights_.dimensions;
    const std::size_t v = std::size_t(dims.vocabulary);
    best.resize(hypotheses);
    parallelFor(hypotheses, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t h = begin; h < end; ++h) {
            const float* row = logits.data() + h * v;
            const float top = *std::max_element(row, row + v);
            double sum = 0.0;
            for (std::size_t t = 0; t < v; ++t) {
                // Subtracting the top logit makes the largest term exp(0) = 1, so the sum cannot
                // overflow. Logits {2, 1} give a sum of 1.368 and a logSum of 2.313, hence
                // log-probabilities of -0.313 and -1.313. Padding counts in the sum although it is
                // never offered.
                sum += std::exp(double(row[t]) - top);
            }
            const double logSum = double(top) + std::log(sum);
            // Highest logits first, the lower token first among equal ones; the padding token is
            // never chosen, and at the length limit only the end token is.
            auto& chosen = best[h];
            chosen.clear();
            auto consider = [&](int token) {
                const double value = double(row[token]) - logSum;
                // Once the list is full, a value equal to the worst is refused, so the lower token
                // seen earlier keeps its place.
                if (chosen.size() == take && value <= chosen.back().first) {
                    return;
                }
                // The list is in descending order, and this finds the place after any equal
                // values, which keeps lower tokens first.
                auto at = std::upper_bound(chosen.begin(), chosen.end(), value,
                                           [](double a, const std::pair<double, int>& b) { return a > b.first; });
                chosen.insert(at, {value, token});
                if (chosen.size() > take) {
                    chosen.pop_back();
                }
            };
            if (last) {
                consider(dims.endToken);
                continue;
            }
            for (std::size_t t = 0; t < v; ++t) {
                if (int(t) != dims.padToken) {
                    consider(int(t));
                }
            }
        }
    });
}

std::vector<std::vector<int>> Translator::beam(const Encoded& encoded, const TranslateOptions& options, int maxLength,
                                               std::stop_token stop) const {
    const auto& dims = weights_.dimensions;
    const std::size_t v = std::size_t(dims.vocabulary), k = std::size_t(options.beams);
    const std::size_t sentences = encoded.rows;

    // Live hypotheses, grouped by sentence in order.
    std::vector<int> sentenceOf(sentences);
    std::iota(sentenceOf.begin(), sentenceOf.end(), 0);
    // Every sentence starts with a single hypothesis and can fan out to k from the first step on.
    std::vector<double> scores(sentences, 0.0);
    std::vector<std::vector<int>> sequences(sentences);
    std::vector<int> tokens(sentences, dims.decoderStartToken);
    std::vector<std::vector<Finished>> finished(sentences);

    State state = start(encoded, std::size_t(maxLength));
    std::vector<float> logits;
    std::vector<std::vector<std::pair<double, int>>> best;
    for (int step = 0; step < maxLength && !tokens.empty(); ++step) {
        platform::dispatch::checkCancellation(stop);
        this->step(state, tokens, logits);
        const bool last = step + 1 == maxLength;
        // The length counts the token chosen in this step, including an end token. A sum of -6 at
        // length 3 scores -2 with a penalty of 1, and stays -6 with a penalty of 0.
        const double length = std::pow(double(step + 1), options.lengthPenalty);
        // Each hypothesis can offer the end token only once, so of the best 2k continuations at
        // most k can be end tokens. With 4 beams that is 4 of 8, which leaves enough others to
        // refill the beam.
        bestContinuations(logits, tokens.size(), last, 2 * k, best);

        std::vector<int> from, nextSentence, nextTokens;
        std::vector<double> nextScores;
        std::vector<std::vector<int>> nextSequences;
        for (std::size_t first = 0; first < sentenceOf.size();) {
            const int sentence = sentenceOf[first];
            std::size_t count = 0;
            // Relies on the hypotheses of one sentence being adjacent. The next lists are appended
            // sentence by sentence, which keeps it so.
            while (first + count < sentenceOf.size() && sentenceOf[first + count] == sentence) {
                ++count;
            }
            // The best 2k continuations of each hypothesis hold the best 2k of the sentence.
            std::vector<Candidate> candidates;
            for (std::size_t j = 0; j < count; ++j) {
                for (const auto& [logProb, token] : best[first + j]) {
                    candidates.push_back({scores[first + j] + logProb, j * v + std::size_t(token)});
                }
            }
            // Equal scores are ordered by index, so the ranking does not depend on how the sort
            // treats ties.
            std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
                return a.score > b.score || (a.score == b.score && a.index < b.index);
            });
            auto& ended = finished[std::size_t(sentence)];
            std::size_t kept = 0;
            for (std::size_t rank = 0; rank < candidates.size() && kept < k; ++rank) {
                const std::size_t parent = first + candidates[rank].index / v;
                const int token = int(candidates[rank].index % v);
                if (token == dims.endToken) {
                    // An end token counts only among the first k ranks; a lower one is dropped and
                    // uses no beam place. With k = 2 and the order end, A, end, B, the first end
                    // is recorded, the second is skipped, and A and B live on.
                    if (rank < k) {
                        ended.push_back({candidates[rank].score / length, sequences[parent]});
                    }
                    continue;
                }
                from.push_back(int(parent));
                nextSentence.push_back(sentence);
                nextTokens.push_back(token);
                nextScores.push_back(candidates[rank].score);
                // A copy, since several continuations can share one parent.
                nextSequences.push_back(sequences[parent]);
                nextSequences.back().push_back(token);
                ++kept;
            }
            // A stable sort keeps the translation that ended earlier ahead of a later one with the
            // same score.
            std::stable_sort(ended.begin(), ended.end(), [](const Finished& a, const Finished& b) { return a.score > b.score; });
            if (ended.size() > k) {
                ended.resize(k);
            }
            // Done once k translations have ended and no live one can still beat the worst of them.
            bool over = kept == 0;
            if (!over && ended.size() >= k) {
                // Candidates were added best first, so this entry is the sentence's best live
                // score. At length 4 with a penalty of 1, a live sum of -4 scores -1, which ends
                // the sentence if the worst kept translation has -0.9.
                over = nextScores[nextScores.size() - kept] / length <= ended.back().score;
            }
            if (over) {
                // Takes the sentence's live hypotheses off all five lists together, as they must
                // stay parallel. With none kept, nothing changes.
                from.resize(from.size() - kept);
                nextSentence.resize(nextSentence.size() - kept);
                nextTokens.resize(nextTokens.size() - kept);
                nextScores.resize(nextScores.size() - kept);
                nextSequences.resize(nextSequences.size() - kept);
            }
            first += count;
        }
        // The indices refer to the old hypotheses, so this must run before the next step, which
        // expects tokens in the new order.
        select(state, from);
        sentenceOf = std::move(nextSentence);
        tokens = std::move(nextTokens);
        scores = std::move(nextScores);
        sequences = std::move(nextSequences);
    }
    std::vector<std::vector<int>> results(sentences);
    for (std::size_t s = 0; s < sentences; ++s) {
        if (!finished[s].empty()) {
            // The list is sorted best first, so the front is the answer. A sentence with no ended
            // translation keeps an empty row.
            results[s] = finished[s].front().tokens;
        }
    }
    return results;
}

} // namespace platform::ml::runtime
