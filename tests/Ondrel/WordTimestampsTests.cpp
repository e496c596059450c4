/*
 * Checks how a matrix of token-by-frame weights becomes timed words, first one step at a time and
 * then as a whole. Small matrices go through the cost choice, the warping path and the backtrace;
 * hand-made word lists go through the duration limits, the cutting, the punctuation merge and the
 * fitting to segments. The addWordTimestamps tests then run from segments and weights to finished
 * words, so their expected numbers rest on the rules pinned down before them. The tests share one
 * const seeker. Token ids are positions in a small table, except in the last test, which encodes
 * its text with a tokenizer loaded from a folder.
 */
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/SegmentSeeker.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Tokenizers/Tokenizer.h"
#include "Platform/ML/MLMultiArray.h"
#include "support/EngineLogCapture.h"
#include "support/TokenTableTokenizer.h"
#include "support/WhisperTokenizerFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace ondrel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::TokenTableTokenizer;

namespace {

// Tests write timestamp tokens as an offset from this id. T + 50 is paired with the text
// "<|1.00|>" further down, so one step is 0.02 s, the same as one frame of the matrices.
constexpr int64_t T = 50364;
constexpr int64_t E = 50257;

const std::string prepend(Constants::defaultPrependPunctuations);
const std::string append(Constants::defaultAppendPunctuations);

// A token's id is its position in this table: 1 is " Hello", 2 is ",", 4 is " world", 13 and 14
// are the halves " Hel" and "lo". The tests use these numbers directly, so new entries belong at
// the end; an insertion in the middle would shift the ids after it. A leading space marks the
// start of a new word.
const TokenTableTokenizer& tokenizer() {
    static const TokenTableTokenizer instance(
        {"", " Hello", ",", "!", " world", ".", " '", "Hi", " (", " [", "x", " again", "?", " Hel", "lo"});
    return instance;
}

// One row per token, one column per frame. The width is taken from the first row, so there must be
// at least one row, and all rows need the same length: values are written by one running index,
// and a short row would pull the next row's values into its place.
MLMultiArray matrixOf(const std::vector<std::vector<float>>& rows,
                      MLMultiArrayDataType type = MLMultiArrayDataType::float16) {
    MLMultiArray array({int64_t(rows.size()), int64_t(rows.front().size())}, type);
    int64_t i = 0;
    for (const auto& row : rows) {
        for (float v : row) array.setValue(i++, v);
    }
    return array;
}

WordTiming word(std::string text, float start, float end, std::vector<int64_t> tokens = {}, float probability = 0.9f) {
    return {std::move(text), std::move(tokens), start, end, probability};
}

std::vector<std::string> textsOf(const std::vector<WordTiming>& words) {
    std::vector<std::string> texts;
    for (const auto& w : words) texts.push_back(w.word);
    return texts;
}

// Gives each token the same log-probability, -0.2, so a word made of such tokens has probability
// e^-0.2, about 0.82, however many tokens it has.
TranscriptionSegment segmentOf(std::vector<int64_t> tokens, float start, float end) {
    TranscriptionSegment segment;
    segment.start = start;
    segment.end = end;
    for (int64_t t : tokens) segment.tokenLogProbs.push_back({{t, -0.2f}});
    // Moved only after the loop above has read the ids; moving earlier would leave no
    // log-probabilities.
    segment.tokens = std::move(tokens);
    return segment;
}

const SegmentSeeker seeker;

} // namespace

// The new cost is the chosen neighbour's cost minus the cell's value, so a large weight makes a
// path cheaper: 0 - 5 = -5. Trace 0 means diagonal, 1 up, 2 left. Diagonal and up must be strictly
// cheapest to win; everything else falls to left, even when left is the dearest, as in {1, 1, 2},
// which costs 2 and not 1. The expected paths in the next test depend on this.
TEST(WordTimestamps, MinCostAndTraceTable) {
    struct Case {
        double diagonal, up, left, value;
        double cost;
        int trace;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1, 2, 3, 0, 1, 0},    // diagonal cheapest
        {2, 1, 3, 0, 1, 1},    // up cheapest
        {3, 2, 1, 0, 1, 2},    // left cheapest
        {1, 1, 2, 0, 2, 2},    // diagonal tied with up goes left, at the left cost
        {1, 2, 1, 0, 1, 2},    // diagonal tied with left goes left
        {0, inf, inf, 5, -5, 0},
        {inf, inf, inf, 1, inf, 2},
    };
    for (const auto& c : cases) {
        auto result = seeker.minCostAndTrace(c.diagonal, c.up, c.left, c.value);
        EXPECT_EQ(result.cost, c.cost) << c.diagonal << " " << c.up << " " << c.left;
        EXPECT_EQ(result.trace, c.trace) << c.diagonal << " " << c.up << " " << c.left;
    }
}

// The two index lists are read in pairs, one pair per step, from the first token and frame to the
// last of both. In "ties go left" the cell of token 1 and frame 1 sees -1 from all three sides and
// goes left, to token 1 on frame 0, and from there up to token 0. So token 1 already begins on
// frame 0, although its weight begins on frame 1.
TEST(WordTimestamps, DynamicTimeWarpingOnSmallMatrices) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> matrix;
        std::vector<int64_t> text, time;
    };
    const Case cases[] = {
        {"one cell", {{1}}, {0}, {0}},
        {"one token over three frames", {{1, 0, 0}}, {0, 0, 0}, {0, 1, 2}},
        {"three tokens on one frame", {{1}, {1}, {1}}, {0, 1, 2}, {0, 0, 0}},
        {"ties go left", {{1, 0, 0}, {0, 1, 1}}, {0, 1, 1, 1}, {0, 0, 1, 2}},
        {"strong diagonal still ties left", {{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}, {0, 1, 1, 2, 2}, {0, 0, 1, 1, 2}},
        {"weight follows the late frames", {{0, 0, 0, 9}, {0, 0, 0, 1}}, {0, 0, 0, 0, 1}, {0, 1, 2, 3, 3}},
    };
    for (const auto& c : cases) {
        auto path = seeker.dynamicTimeWarping(matrixOf(c.matrix));
        EXPECT_EQ(path.textIndices, c.text) << c.name;
        EXPECT_EQ(path.timeIndices, c.time) << c.name;
    }
}

// Only two dimensions can be read as tokens by frames, so one and three are both refused.
// ADD_FAILURE is reached only when the call returns without throwing.
TEST(WordTimestamps, DynamicTimeWarpingRejectsOtherShapes) {
    for (auto shape : {platform::ml::MLShape{4}, platform::ml::MLShape{1, 2, 3}}) {
        try {
            seeker.dynamicTimeWarping(MLMultiArray(shape, MLMultiArrayDataType::float16));
            ADD_FAILURE() << platform::ml::shapeText(shape);
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::segmentingFailed);
            EXPECT_STREQ(error.what(), "Invalid alignment matrix shape");
        }
    }
}

TEST(WordTimestamps, BacktraceRecordsEdgeSteps) {
    // 2 x 3 trace: the top row moves left, the first column up; (1,1) up, (1,2) left.
    std::vector<int8_t> trace = {-1, 2, 2, 1, 1, 2};
    // Sizes include the border row and column, so each recorded index is one less than the cell's.
    // From (1,2) the walk records (0,1) and goes left, from (1,1) it records (0,0) and goes up,
    // from (0,1) it records (-1,0) and goes left to (0,0), where it stops. Reversed, this gives
    // the lists below; the -1 comes from walking along the border.
    auto path = seeker.backtrace(trace, 2, 3);
    EXPECT_EQ(path.textIndices, (std::vector<int64_t>{-1, 0, 0}));
    EXPECT_EQ(path.timeIndices, (std::vector<int64_t>{0, 0, 1}));
}

// The median is held to at most 0.7 and max is twice the median. For {1.0, 2.0} the upper middle
// is 2.0, which is cut to 0.7, so max is 1.4. Without a positive duration both are 0.
TEST(WordTimestamps, WordDurationConstraintsTable) {
    struct Case {
        std::vector<float> durations;
        float median, max;
    };
    const Case cases[] = {
        {{0.1f, 0.2f, 0.3f, 0.0f}, 0.2f, 0.4f},
        {{1.0f, 2.0f}, 0.7f, 1.4f},
        {{0.4f, 0.2f}, 0.4f, 0.8f}, // upper middle of an even count
        {{0.0f, -1.0f}, 0.0f, 0.0f},
        {{}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        std::vector<WordTiming> words;
        float at = 1.0f;
        // The comma keeps the step of at inside the loop body. Each duration is recovered as end
        // minus start in float, which need not give back d exactly, hence the tolerance of 1e-6
        // below.
        for (float d : c.durations) words.push_back(word(" w", at, at + d)), at += 1;
        auto constraints = seeker.calculateWordDurationConstraints(words);
        EXPECT_NEAR(constraints.median, c.median, 1e-6) << ::testing::PrintToString(c.durations);
        EXPECT_NEAR(constraints.max, c.max, 1e-6) << ::testing::PrintToString(c.durations);
    }
}

// With a limit of 0.4 s, a too long sentence mark keeps its start and loses its tail: 2.0 + 0.4 =
// 2.4. A too long word right after the mark keeps its end and starts later: 4.0 - 0.4 = 3.6. The
// pause thus falls between the two sentences and not inside a word.
TEST(WordTimestamps, LongWordsAreCutAtSentenceEnds) {
    std::vector<WordTiming> words = {word(" Hello", 0.0f, 2.0f), word(".", 2.0f, 3.0f), word(" world", 3.0f, 4.0f),
                                     word(" again", 4.0f, 5.0f)};
    auto cut = seeker.truncateLongWordsAtSentenceBoundaries(words, 0.4f);
    EXPECT_FLOAT_EQ(cut[0].end, 2.0f); // the first word is never changed
    EXPECT_FLOAT_EQ(cut[1].start, 2.0f);
    EXPECT_FLOAT_EQ(cut[1].end, 2.4f);
    EXPECT_FLOAT_EQ(cut[2].start, 3.6f);
    EXPECT_FLOAT_EQ(cut[2].end, 4.0f);
    EXPECT_FLOAT_EQ(cut[3].start, 4.0f); // not after a sentence end

    // Without a positive duration the limit is 0 and nothing is cut.
    auto none = seeker.calculateWordDurationConstraints({word(" a", 1, 1), word(".", 1, 1)});
    auto same = seeker.truncateLongWordsAtSentenceBoundaries({word(" a", 1, 1), word(".", 1, 1)}, none.max);
    EXPECT_FLOAT_EQ(same[1].end, 1.0f);
}

// An opening mark joins the word after it only in the form with a leading space: " (" is merged,
// while a bare "(" vanishes from the result. A closing mark joins the word before it unless that
// word ends in a space; then the mark vanishes too. An opening mark with no word after it stays as
// an entry of its own. Only texts are compared here; times and tokens follow in the next test.
TEST(WordTimestamps, PunctuationMergeTable) {
    struct Case {
        const char* name;
        std::vector<WordTiming> words;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"apostrophe before and comma after", {word(" '", 0, 1), word("Hi", 1, 2), word(",", 2, 3)}, {" 'Hi,"}},
        // Two marks after a word stay with it (the word is not lost).
        {"two append marks", {word(" Hello", 0, 1), word(",", 1, 2), word("!", 2, 3)}, {" Hello,!"}},
        {"two prepend marks", {word(" (", 0, 1), word(" [", 1, 2), word("x", 2, 3)}, {" ( [x"}},
        {"marks on both sides of two words",
         {word(" (", 0, 1), word(" Hello", 1, 2), word(",", 2, 3), word(" world", 3, 4), word(".", 4, 5),
          word("!", 5, 6)},
         {" ( Hello,", " world.!"}},
        {"no append after a trailing space", {word(" Hello ", 0, 1), word(",", 1, 2), word(" world", 2, 3)},
         {" Hello ", " world"}},
        {"bare marks are dropped", {word("(", 0, 1), word(" Hello", 1, 2), word(" world", 2, 3)}, {" Hello", " world"}},
        {"trailing prepend mark stays a word", {word(" Hello", 0, 1), word(" (", 1, 2)}, {" Hello", " ("}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textsOf(seeker.mergePunctuations(c.words, prepend, append)), c.texts) << c.name;
    }
}

// Tokens of the marks are added in text order, but start, end and probability come from "Hi"
// alone. The spans of the marks, 0 to 1 and 2 to 4, are therefore covered by no word after the
// merge.
TEST(WordTimestamps, MergedWordsKeepTheTimesOfTheirWord) {
    auto merged = seeker.mergePunctuations(
        {word(" '", 0, 1, {6}, 0.1f), word("Hi", 1, 2, {7}, 0.8f), word(",", 2, 3, {2}, 0.3f), word("!", 3, 4, {3})},
        prepend, append);
    // Stops the test here if the count is wrong, since the lines below index into the vector.
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].word, " 'Hi,!");
    EXPECT_EQ(merged[0].tokens, (std::vector<int64_t>{6, 7, 2, 3}));
    EXPECT_FLOAT_EQ(merged[0].start, 1);
    EXPECT_FLOAT_EQ(merged[0].end, 2);
    EXPECT_FLOAT_EQ(merged[0].probability, 0.8f);
}

TEST(WordTimestamps, FindAlignmentTimesTokensAndWords) {
    // Tokens " Hel" "lo" " world" on frames 0-1, 2, 3-5 of six. The path enters a token's row on
    // the last frame of the token before it.
    auto matrix = matrixOf({{1, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1}});
    TranscriptionTimings timings;
    // The path enters "lo" on frame 1 and " world" on frame 2. At 0.02 s a frame, " Hello" runs
    // from 0 to 2 * 0.02 = 0.04 and " world" from there to the last frame, 5 * 0.02 = 0.1. A
    // word's probability is e to the mean of its tokens' log-probabilities: (-0.1 - 0.3) / 2 =
    // -0.2.
    auto words = seeker.findAlignment({13, 14, 4}, matrix, {-0.1f, -0.3f, std::nullopt}, tokenizer(), timings);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, " Hello");
    EXPECT_EQ(words[0].tokens, (std::vector<int64_t>{13, 14}));
    EXPECT_FLOAT_EQ(words[0].start, 0.0f);
    EXPECT_FLOAT_EQ(words[0].end, 0.04f);
    EXPECT_NEAR(words[0].probability, std::exp(-0.2), 1e-6);
    EXPECT_EQ(words[1].word, " world");
    EXPECT_FLOAT_EQ(words[1].start, 0.04f);
    EXPECT_FLOAT_EQ(words[1].end, 0.1f);
    EXPECT_FLOAT_EQ(words[1].probability, 0.0f); // no log-probability known

    // One word group gives no words.
    EXPECT_TRUE(seeker.findAlignment({13, 14}, matrixOf({{1, 0}, {0, 1}}), {-0.1f, -0.1f}, tokenizer(), timings).empty());
}

// Covers how a segment's start and its first word's start are reconciled. In the first case the
// word starts at 9.2, more than a median (0.5) before the segment's 10.0, so the word gives way:
// min(10.4 - 0.5, 10.0) = 9.9, and the segment stays. In the second, 9.8 lies within a median of
// 10.0, so the word stays and the segment moves to it.
TEST(WordTimestamps, UpdateSegmentsStartEndAndShortWords) {
    const float median = 0.5f, max = 1.0f;
    struct Case {
        const char* name;
        float segmentStart, segmentEnd;
        WordTiming first;
        float wordStart, newSegmentStart;
    };
    const Case cases[] = {
        {"word starts long before the segment", 10.0f, 10.4f, word(" Hello", 9.2f, 10.4f, {1}), 9.9f, 10.0f},
        {"segment starts at the word", 10.0f, 10.4f, word(" Hello", 9.8f, 10.4f, {1}), 9.8f, 9.8f},
    };
    for (const auto& c : cases) {
        auto updated = seeker.updateSegmentsWithWordTimings({segmentOf({T, 1, T + 20}, c.segmentStart, c.segmentEnd)},
                                                            {c.first}, 0, 9.0f, median, max, tokenizer());
        ASSERT_EQ(updated[0].words->size(), 1u) << c.name;
        EXPECT_FLOAT_EQ((*updated[0].words)[0].start, c.wordStart) << c.name;
        EXPECT_FLOAT_EQ(updated[0].start, c.newSegmentStart) << c.name;
        EXPECT_EQ((*updated[0].words)[0].tokens, std::vector<int64_t>{1}) << c.name;
    }

    // A very short first word: in the window's first segment it keeps its start; in a later
    // segment it moves back towards the previous segment's end.
    auto twoSegments = seeker.updateSegmentsWithWordTimings(
        {segmentOf({T, 1, T + 50}, 0.0f, 1.0f), segmentOf({T + 50, 4, T + 100}, 1.0f, 2.0f)},
        {word(" Hello", 0.5f, 0.51f, {1}), word(" world", 1.5f, 1.51f, {4})}, 16000, 0.0f, median, max, tokenizer());
    EXPECT_FLOAT_EQ((*twoSegments[0].words)[0].start, 1.5f);
    EXPECT_FLOAT_EQ(twoSegments[0].end, 1.51f);
    EXPECT_FLOAT_EQ((*twoSegments[1].words)[0].start, 2.25f); // 2.5 - min(0.25, 2.5 - 1.51)
}

TEST(WordTimestamps, LongFirstWordAfterAPause) {
    // Ends 5 s after the last speech, lasts 2 s: its start becomes max(last speech, end - max).
    auto updated = seeker.updateSegmentsWithWordTimings({segmentOf({T, 1, 4, T + 500}, 3.0f, 10.0f)},
                                                        {word(" Hello", 4.0f, 6.0f, {1}), word(" world", 6.0f, 6.4f, {4})},
                                                        0, 1.0f, 0.5f, 1.0f, tokenizer());
    const auto& words = *updated[0].words;
    EXPECT_FLOAT_EQ(words[0].start, 5.0f);
    EXPECT_FLOAT_EQ(words[0].end, 6.0f);
    // The segment began at 3.0, before the word, and follows the corrected start, not the original
    // 4.0.
    EXPECT_FLOAT_EQ(updated[0].start, 5.0f);
    // The segment's end is pulled back to its last word's end.
    EXPECT_FLOAT_EQ(updated[0].end, 6.4f);

    // With a long second word the boundary between them moves too.
    auto second = seeker.updateSegmentsWithWordTimings({segmentOf({T, 1, 4, T + 500}, 0.0f, 10.0f)},
                                                       {word(" Hello", 1.0f, 4.0f, {1}), word(" world", 4.0f, 7.0f, {4})},
                                                       0, 1.5f, 0.5f, 1.0f, tokenizer());
    const auto& w = *second[0].words;
    EXPECT_FLOAT_EQ(w[0].end, 6.0f); // max(7 * 0.5, 7 - 1)
    EXPECT_FLOAT_EQ(w[1].start, 6.0f);
    // Worked out from the moved boundary: max(1.5, 6 - 1) = 5. With the old end of 4 it would be
    // 3, so the boundary has to move before the start is set.
    EXPECT_FLOAT_EQ(w[0].start, 5.0f);
}

// Words made only of timestamp tokens disappear, here the first and the last of four. A mixed word
// loses just the timestamp token and keeps the rest.
TEST(WordTimestamps, SpecialOnlyWordsAreDroppedAndTextsRedecoded) {
    // Word tokens carry a timestamp: its text is decoded again without it.
    auto updated = seeker.updateSegmentsWithWordTimings(
        {segmentOf({T, 1, 4, T + 50}, 0.0f, 1.0f)},
        {word("<|0.00|>", 0.0f, 0.0f, {T}), word("<|0.00|> Hello", 0.0f, 0.4f, {T, 1}), word(" world", 0.4f, 0.9f, {4}),
         word("<|1.00|>", 0.9f, 1.0f, {T + 50})},
        0, 0.0f, 0.4f, 0.8f, tokenizer());
    const auto& words = *updated[0].words;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, " Hello");
    EXPECT_EQ(words[0].tokens, std::vector<int64_t>{1});
    EXPECT_EQ(words[1].word, " world");
    EXPECT_FLOAT_EQ(words[1].probability, 0.9f);
}

TEST(WordTimestamps, AddWordTimestampsEndToEnd) {
    // Made before the call, so that the line with the matrix shape, logged during it, can be found
    // at the end.
    testsupport::EngineLogCapture log;
    // " Hello" "," "!" " world" "." between timestamps, on 2 s of frames: the word before two
    // marks is kept, and the marks join their words.
    TranscriptionSegment segment = segmentOf({T, 1, 2, 3, 4, 5, T + 50}, 2.0f, 3.0f);
    std::vector<std::vector<float>> rows(7, std::vector<float>(100, 0.0f));
    // First and one-past-last frame for each token, in token order. The ranges join without gaps,
    // so each token's weight starts where the previous one stops.
    const std::pair<int, int> frames[] = {{0, 1}, {1, 20}, {20, 30}, {30, 40}, {40, 58}, {58, 70}, {70, 100}};
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int f = frames[r].first; f < frames[r].second; ++f) rows[r][size_t(f)] = 1.0f;
    }
    TranscriptionTimings timings;
    // The 32000 places the window at 2 s. " Hello" ends where "," is entered, on frame 19: 2 +
    // 0.38. " world" starts on frame 39, the last one of "!", giving 2.78, and ends on frame 57,
    // where "." is entered, giving 3.14. Merging the marks adds their text and tokens but not
    // their time, which leaves 2.38 to 2.78 without a word.
    auto updated = seeker.addWordTimestamps({segment}, matrixOf(rows), tokenizer(), 32000, 480000, prepend, append,
                                            2.0f, DecodingOptions(), timings);
    ASSERT_TRUE(updated.has_value());
    const auto& words = *(*updated)[0].words;
    ASSERT_EQ(textsOf(words), (std::vector<std::string>{" Hello,!", " world."}));
    EXPECT_EQ(words[0].tokens, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(words[1].tokens, (std::vector<int64_t>{4, 5}));
    // Each token starts on the last frame of the one before it; times from the window start (2 s).
    EXPECT_FLOAT_EQ(words[0].start, 2.0f);
    EXPECT_FLOAT_EQ(words[0].end, 2.38f);
    EXPECT_FLOAT_EQ(words[1].start, 2.78f);
    EXPECT_FLOAT_EQ(words[1].end, 3.14f);
    EXPECT_FLOAT_EQ(words[0].probability, 0.82f); // e^-0.2 to two decimals
    EXPECT_FLOAT_EQ((*updated)[0].start, 2.0f);
    EXPECT_FLOAT_EQ((*updated)[0].end, 3.14f);
    EXPECT_TRUE(log.contains("Alignment weights shape: [7, 100]"));
}

// The matrix may have more rows than there are tokens, as the 224-row cases show, but not fewer:
// three rows for four tokens are refused.
TEST(WordTimestamps, AddWordTimestampsShapesAndEmptyInput) {
    TranscriptionTimings timings;
    const DecodingOptions options;
    auto add = [&](const std::vector<TranscriptionSegment>& segments, const MLMultiArray& weights) {
        return seeker.addWordTimestamps(segments, weights, tokenizer(), 0, 480000, prepend, append, 0.0f, options,
                                        timings);
    };
    const auto segment = segmentOf({T, 1, 4, T + 50}, 0.0f, 1.0f);
    struct Case {
        const char* name;
        MLMultiArray weights;
        const char* message;
    };
    const Case cases[] = {
        {"empty shape", MLMultiArray(platform::ml::MLShape{}, MLMultiArrayDataType::float16),
         "Invalid shape in alignmentWeights"},
        {"fewer rows than tokens", MLMultiArray({3, 10}, MLMultiArrayDataType::float16),
         "Invalid shape in alignmentWeights"},
    };
    for (const auto& c : cases) {
        try {
            add({segment}, c.weights);
            ADD_FAILURE() << c.name;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::segmentingFailed) << c.name;
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }

    // A window without segments has no words; a single word gives an empty word list and leaves
    // the segment's times alone.
    auto none = add({}, MLMultiArray({224, 10}, MLMultiArrayDataType::float16));
    // No segments gives an empty list inside the optional, not an empty optional.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // " Hel" and "lo" form a single word, too few for an alignment. The word list is then present
    // but empty, and callers can't take its presence as a sign that it holds words.
    auto single = add({segmentOf({13, 14}, 1.0f, 2.0f)}, MLMultiArray({224, 10}, MLMultiArrayDataType::float32));
    ASSERT_TRUE((*single)[0].words.has_value());
    EXPECT_TRUE((*single)[0].words->empty());
    EXPECT_FLOAT_EQ((*single)[0].start, 1.0f);
    EXPECT_FLOAT_EQ((*single)[0].end, 2.0f);
}

TEST(WordTimestamps, RealTokenizerKeepsTheWordBeforeTwoMarks) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(::testing::TempDir()) / "word-timestamps-tokenizer";
    testsupport::WhisperTokenizerFixture::write(folder);
    // Hides the helper function of the same name for the rest of this test, so the call below gets
    // this tokenizer and not the table.
    WhisperTokenizerWrapper tokenizer(platform::tokenizers::Tokenizer::fromFolder(folder), folder);
    const int64_t timeToken = tokenizer.specialTokens().timeTokenBegin;

    std::vector<int64_t> tokens{timeToken};
    for (const char* piece : {" Hello", ",", "!", " world", "."}) {
        // Encoded piece by piece, so that "," and "!" get ids of their own and cannot be joined
        // into one token. A piece may still give several ids, which is why the matrix is sized
        // from tokens.size().
        auto ids = tokenizer.encode(piece);
        tokens.insert(tokens.end(), ids.begin(), ids.end());
    }
    tokens.push_back(timeToken + 50);
    // Every token on its own run of frames.
    const int64_t frames = 10;
    MLMultiArray weights({int64_t(tokens.size()), int64_t(tokens.size()) * frames}, MLMultiArrayDataType::float16);
    for (int64_t r = 0; r < int64_t(tokens.size()); ++r) {
        // The flat index is row times width plus frame. With seven tokens the width is 70, and row
        // 2 fills frames 20 to 29, which are entries 160 to 169.
        for (int64_t f = r * frames; f < (r + 1) * frames; ++f) weights.setValue(r * int64_t(tokens.size()) * frames + f, 1.0);
    }
    TranscriptionTimings timings;
    auto updated = seeker.addWordTimestamps({segmentOf(tokens, 0.0f, 1.0f)}, weights, tokenizer, 0, 480000, prepend,
                                            append, 0.0f, DecodingOptions(), timings);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(textsOf(*(*updated)[0].words), (std::vector<std::string>{" Hello,!", " world."}));
}
