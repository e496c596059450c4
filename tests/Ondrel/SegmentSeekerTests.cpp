/*
 * Feeds hand-written token sequences to the segment seeker and checks how it cuts them into
 * segments and where the next window starts. resultOf wraps tokens in a decoding result and seek
 * supplies the fixed sample rate, special tokens and tokenizer, so a test states only what it
 * varies. Token times count from the start of the window, while seek positions are samples of the
 * whole audio.
 */
#include "Ondrel/Decoding/SegmentSeeker.h"

#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/DecodingState.h"
#include "support/TokenTableTokenizer.h"

#include <gtest/gtest.h>

using namespace ondrel;
using testsupport::TokenTableTokenizer;

namespace {

// Timestamp tokens rise from here in steps of 0.02 s, or 320 samples at 16 kHz: T + 150 is 3 s and
// T + 300 is 6 s, sample 96000.
constexpr int64_t T = 50364; // "<|0.00|>"
constexpr int64_t E = 50257; // "<|endoftext|>"
// 30 s at 16000 samples per second.
constexpr int64_t window = 480000;

// A token's id is its index in this list, so 1 reads " Hello" and 4 reads " again".
const TokenTableTokenizer& tokenizer() {
    static const TokenTableTokenizer instance({"", " Hello", " world", ",", " again", "!"});
    return instance;
}

DecodingResult resultOf(std::vector<int64_t> tokens) {
    DecodingResult result;
    // Each log-probability encodes its position, -0.1 for the first token and -0.5 for the fifth,
    // so a test can see which slice a segment received. The loop reads the tokens and so must run
    // before they are moved.
    for (size_t i = 0; i < tokens.size(); ++i) result.tokenLogProbs.push_back({{tokens[i], -0.1f * float(i + 1)}});
    result.tokens = std::move(tokens);
    result.avgLogProb = -0.3f;
    result.temperature = 0.2f;
    result.compressionRatio = 1.5f;
    result.noSpeechProb = 0.1f;
    return result;
}

// Takes the current seek before the segment count, whereas the seeker takes the count first; both
// are int64_t, so the compiler would not notice a swap.
SeekPointAndSegments seek(const DecodingResult& result, const DecodingOptions& options = {}, int64_t currentSeek = 0,
                          int64_t allSegmentsCount = 0, int64_t segmentSize = window) {
    return SegmentSeeker().findSeekPointAndSegments(result, options, allSegmentsCount, currentSeek, segmentSize, 16000,
                                                    T, E, tokenizer());
}

struct ExpectedSegment {
    float start, end;
    std::vector<int64_t> tokens;
};

struct SeekCase {
    const char* name;
    std::vector<int64_t> tokens;
    std::vector<ExpectedSegment> segments;
    int64_t advance;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SeekCase. Without it a failing case would print as raw bytes.
void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }

class TokenTable : public ::testing::TestWithParam<SeekCase> {};

} // namespace

TEST_P(TokenTable, SegmentsAndNextSeek) {
    const SeekCase& c = GetParam();
    auto found = seek(resultOf(c.tokens));
    // Has to be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(found.segments.has_value());
    ASSERT_EQ(found.segments->size(), c.segments.size());
    for (size_t i = 0; i < c.segments.size(); ++i) {
        const auto& segment = (*found.segments)[i];
        EXPECT_FLOAT_EQ(segment.start, c.segments[i].start) << i;
        EXPECT_FLOAT_EQ(segment.end, c.segments[i].end) << i;
        EXPECT_EQ(segment.tokens, c.segments[i].tokens) << i;
    }
    EXPECT_EQ(found.seek, c.advance);
}

// Two adjacent timestamps form a cut, and each side keeps its own one. In the first case the cut
// lies at 3 s, and the lone T + 300 before the end token closes the second segment, so the seek
// moves 300 * 320 = 96000 samples. In the second case the text after the last pair is dropped and
// the seek stops at 80000, which leaves that audio to the next window. With text after the last
// timestamp, the whole window counts as used.
INSTANTIATE_TEST_SUITE_P(
    SegmentSeeker, TokenTable,
    ::testing::Values(
        SeekCase{"timestamp pair and single trailing timestamp",
                 {T, 1, 2, T + 150, T + 150, 4, T + 300, E},
                 {{0, 3, {T, 1, 2, T + 150}}, {3, 6, {T + 150, 4, T + 300}}},
                 96000},
        SeekCase{"two pairs, the tail starts no segment",
                 {T, 1, T + 150, T + 150, 2, T + 250, T + 250, 4, E},
                 {{0, 3, {T, 1, T + 150}}, {3, 5, {T + 150, 2, T + 250}}},
                 80000},
        SeekCase{"no timestamp at the end",
                 {T, 1, T + 100, T + 100, 2, 4, E},
                 {{0, 2, {T, 1, T + 100}}, {2, 2, {T + 100, 2, 4, E}}},
                 window},
        SeekCase{"without timestamps", {1, 2, E}, {{0, 30, {1, 2, E}}}, window},
        SeekCase{"single timestamp, no pair", {1, T + 200, E}, {{0, 4, {1, T + 200, E}}}, window},
        SeekCase{"two tokens have no ending rule", {T, T + 100}, {{0, 0, {T}}}, 32000},
        SeekCase{"one token", {1}, {{0, 30, {1}}}, window},
        // A second "<|0.00|>" must not leave the next window where this one began.
        SeekCase{"repeated zero timestamp moves to the latest timestamp",
                 {T, T, 1, T + 100, 2, E},
                 {{0, 0, {T}}},
                 32000},
        SeekCase{"repeated zero timestamp without later time moves past the window",
                 {T, 1, T, T, 2, E},
                 {{0, 0, {T, 1, T}}},
                 window},
        SeekCase{"zero-width pair only", {T, T}, {{0, 0, {T}}}, window}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, and the results must stay
        // unique. The cast matters because isalnum is undefined for negative char values.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(SegmentSeeker, FillsSegmentFieldsFromTheWindow) {
    DecodingResult result = resultOf({T, 1, 2, T + 150, T + 150, 4, T + 300, E});
    // The window starts at sample 160000, which is 10 s, so the segment from 3 to 6 s is reported
    // as 13 to 16 s. The timestamps in its text stay relative to the window. Seven earlier
    // segments make the ids 7 and 8.
    auto found = seek(result, {}, 160000, 7);
    ASSERT_EQ(found.segments->size(), 2u);
    const auto& second = (*found.segments)[1];
    EXPECT_EQ(second.id, 8);
    EXPECT_EQ(second.seek, 160000);
    EXPECT_FLOAT_EQ(second.start, 13.0f);
    EXPECT_FLOAT_EQ(second.end, 16.0f);
    EXPECT_EQ(second.text, "<|3.00|> again<|6.00|>");
    // Log-probabilities of positions 4..6.
    ASSERT_EQ(second.tokenLogProbs.size(), 3u);
    EXPECT_FLOAT_EQ(second.tokenLogProbs[0].at(T + 150), -0.5f);
    EXPECT_FLOAT_EQ(second.tokenLogProbs[2].at(T + 300), -0.7f);
    EXPECT_FLOAT_EQ(second.temperature, 0.2f);
    EXPECT_FLOAT_EQ(second.avgLogprob, -0.3f);
    EXPECT_FLOAT_EQ(second.compressionRatio, 1.5f);
    EXPECT_FLOAT_EQ(second.noSpeechProb, 0.1f);
    EXPECT_FALSE(second.words.has_value());
    EXPECT_EQ(found.seek, 160000 + 96000);

    auto skipped = seek(result, DecodingOptions({.skipSpecialTokens = true}));
    EXPECT_EQ((*skipped.segments)[0].text, " Hello world");
    EXPECT_EQ((*skipped.segments)[1].text, " again");
}

TEST(SegmentSeeker, SilentWindowsAreSkippedUnlessConfident) {
    DecodingResult result = resultOf({T, 1, T + 100, E});
    result.noSpeechProb = 0.7f;
    struct Case {
        const char* name;
        float avgLogProb;
        DecodingOptions options;
        bool skipped;
    };
    // A window is skipped when its no-speech probability is strictly above the threshold, unless
    // the average log-probability clears its own threshold. Without that second threshold nothing
    // can rescue the window, so -0.5 is skipped too.
    const Case cases[] = {
        {"silent and unsure", -1.5f, DecodingOptions(), true},
        {"silent but confident", -0.5f, DecodingOptions(), false},
        {"no log-prob threshold", -0.5f, DecodingOptions({.logProbThreshold = std::nullopt}), true},
        {"no no-speech threshold", -1.5f, DecodingOptions({.noSpeechThreshold = std::nullopt}), false},
        {"at the threshold is not silence", -1.5f, DecodingOptions({.noSpeechThreshold = 0.7f}), false},
    };
    for (const auto& c : cases) {
        result.avgLogProb = c.avgLogProb;
        auto found = seek(result, c.options, 32000, 0, 400000);
        EXPECT_EQ(!found.segments.has_value(), c.skipped) << c.name;
        if (c.skipped) {
            // A skip advances by the size of this window, 32000 + 400000, not by the full 480000.
            EXPECT_EQ(found.seek, 432000) << c.name;
        }
    }
}

TEST(SegmentSeeker, EveryWindowMovesForward) {
    // Whatever the decoder emits, a positive window size moves the seek on.
    const std::vector<std::vector<int64_t>> sequences = {
        {}, {E}, {T}, {T, T}, {T, T, E}, {T, E, T, T}, {T, T, T, T, 1, E}, {1, T, T, 2, E}, {T, 1, T, T, E},
    };
    for (const auto& tokens : sequences) {
        auto found = seek(resultOf(tokens), {}, 48000);
        EXPECT_GT(found.seek, 48000) << ::testing::PrintToString(tokens);
    }
}

TEST(SegmentSeeker, ShortLogProbListDoesNotReadPastIt) {
    DecodingResult result = resultOf({T, 1, T + 100, T + 100, 2, T + 200, E});
    // Leaves entries for positions 0 and 1 only, while the second segment covers positions 3 to 5.
    // It still gets one entry per token, and these are empty.
    result.tokenLogProbs.resize(2);
    auto found = seek(result);
    ASSERT_EQ(found.segments->size(), 2u);
    EXPECT_EQ((*found.segments)[1].tokenLogProbs.size(), 3u);
    EXPECT_TRUE((*found.segments)[1].tokenLogProbs[0].empty());
}
