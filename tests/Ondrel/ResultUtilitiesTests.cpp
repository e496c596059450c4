/*
 * Checks the helpers that clean up text, convert outcomes and paths, shift and print segment
 * times, compare word lists and merge results, using small values built in memory and no engine.
 * Small builder functions fill in just the fields a check needs and leave the rest at their
 * defaults. The merge tests build their chunks so that adding up, taking the largest and taking
 * the first value give different numbers. The tests share no state and can run in any order.
 */
#include "Ondrel/Core/EngineExtensions.h"
#include "Ondrel/Core/ResultUtilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

using namespace ondrel;

namespace {

// The times default to zero for the tests that compare only the text; the token list is empty and
// the probability fixed.
WordTiming word(std::string text, float start = 0, float end = 0) { return {std::move(text), {}, start, end, 0.5f}; }

// The word list stays unset, which is not the same as empty; the timing test relies on that.
TranscriptionSegment segment(int64_t id, float start, float end, std::string text) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

std::vector<std::string> texts(const std::vector<WordTiming>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.word);
    return out;
}

} // namespace

TEST(EngineExtensionsTest, Normalized) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Hyphens turn into spaces while other punctuation vanishes, so "it's" becomes one word and
    // "well-known" two. Runs of spaces shrink to one afterwards: "a , b" loses its comma, which
    // leaves two spaces, and ends as "a b". Letters outside ASCII are lowercased too.
    const Case cases[] = {
        {"", ""},
        {"?!.,;", ""},
        {"Hello, World - it's  GREAT!", "hello world its great"},
        {"well-known", "well known"},
        {"  \n\u00C9t\u00E9 \u00ABchaud\u00BB \t", "\u00E9t\u00E9 chaud"},
        {"a , b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized(c.input), c.expected) << c.input;
}

TEST(EngineExtensionsTest, TrimmingSpecialTokenCharacters) {
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
    // Only the marks at both ends go; a bar or bracket inside the text stays. With spaces around
    // the token, as in the last case, nothing is removed.
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|a|b>c|>"), "a|b>c");
    EXPECT_EQ(trimmingSpecialTokenCharacters("<||>"), "");
    EXPECT_EQ(trimmingSpecialTokenCharacters(" <|x|> "), " <|x|> ");
}

TEST(EngineExtensionsTest, ContainsComparesStartOnly) {
    std::vector<TranscriptionSegment> list{segment(0, 0.5f, 1, "a"), segment(1, 1.5f, 2, "b")};
    // Id, end and text all differ here, yet the equal start is enough. The next check shows that a
    // start 0.0001 s away no longer matches.
    EXPECT_TRUE(contains(list, segment(9, 1.5f, 99, "other")));
    EXPECT_FALSE(contains(list, segment(1, 1.5001f, 2, "b")));
    EXPECT_FALSE(contains({}, segment(0, 0, 0, "")));
}

TEST(EngineExtensionsTest, OptionalArraysAndPaths) {
    auto r = std::make_shared<TranscriptionResult>("a", std::vector<TranscriptionSegment>{}, "en", TranscriptionTimings{});
    // One slot of each kind: two results, an error, and a success without results. The last two
    // must stay distinct, the error giving no value and the empty success an empty list.
    std::vector<FileTranscriptionOutcome> outcomes{TranscriptionResults{r, r},
                                                   std::make_exception_ptr(std::runtime_error("bad file")),
                                                   TranscriptionResults{}};
    auto mapped = toOptionalArrays(outcomes);
    ASSERT_EQ(mapped.size(), 3u);
    ASSERT_TRUE(mapped[0].has_value());
    EXPECT_EQ(mapped[0]->size(), 2u);
    EXPECT_EQ((*mapped[0])[0], r);
    EXPECT_FALSE(mapped[1].has_value());
    ASSERT_TRUE(mapped[2].has_value());
    EXPECT_TRUE(mapped[2]->empty());

    EXPECT_EQ(resolveAbsolutePath("/a/b"), "/a/b");
    // HOME may be unset where the tests run, and then the check of the tilde is left out.
    const char* home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(resolveAbsolutePath("~/x"), std::string(home) + "/x");
    }
}

TEST(ResultUtilitiesTest, UpdateSegmentTimings) {
    auto s = segment(4, 0.0f, 1.2f, "x");
    s.words = std::vector<WordTiming>{word("w", 0.4f, 0.9f)};
    // The shift of 2.5 s reaches each time of the segment and its words, and adds 2.5 * 16000 =
    // 40000 samples to the seek. Id and text stay.
    auto shifted = updateSegmentTimings(s, 2.5f);
    EXPECT_EQ(shifted.seek, 40000);
    EXPECT_FLOAT_EQ(shifted.start, 2.5f);
    EXPECT_FLOAT_EQ(shifted.end, 3.7f);
    EXPECT_FLOAT_EQ((*shifted.words)[0].start, 2.9f);
    EXPECT_FLOAT_EQ((*shifted.words)[0].end, 3.4f);
    EXPECT_EQ(shifted.id, 4);
    EXPECT_EQ(shifted.text, "x");

    EXPECT_EQ(updateSegmentTimings(segment(0, 0, 1, ""), 0.00009375f).seek, 1); // 1.5 samples truncate
    // A negative shift undoes the first one: 40000 - 40000 = 0 for the seek, and 3.7 - 2.5 = 1.2
    // for the end.
    auto back = updateSegmentTimings(shifted, -2.5f);
    EXPECT_EQ(back.seek, 0);
    EXPECT_FLOAT_EQ(back.end, 1.2f);
    // Words that were not set stay unset instead of turning into an empty list.
    EXPECT_FALSE(updateSegmentTimings(segment(0, 0, 1, ""), 1).words.has_value());
}

TEST(ResultUtilitiesTest, FormatSegments) {
    std::vector<TranscriptionSegment> list{segment(0, 1.5f, 3.25f, " one"), segment(1, 0, 2.345f, "two")};
    EXPECT_EQ(formatSegments(list, false), (std::vector<std::string>{" one", "two"}));
    // Times are rounded to two places, and 2.345 as a float lies just above the half, so it prints
    // as 2.35. The text keeps its own leading space, hence the two spaces before "one".
    EXPECT_EQ(formatSegments(list, true), (std::vector<std::string>{"[1.50 --> 3.25]  one", "[0.00 --> 2.35] two"}));
    EXPECT_TRUE(formatSegments({}, true).empty());
}

TEST(ResultUtilitiesTest, CommonPrefixAndDifferentSuffix) {
    struct Case {
        std::vector<WordTiming> first, second;
        std::vector<std::string> prefix, suffix;
    };
    // Words count as equal when their normalized forms match, so "Hello," equals "hello". Both
    // functions return words from the second list: the prefix is its matching start and the suffix
    // whatever follows that. A second list that is used up by the prefix leaves an empty suffix,
    // as in the last case.
    const Case cases[] = {
        {{word("Hello,"), word("there")}, {word("hello"), word("friend")}, {"hello"}, {"friend"}},
        {{word(" well-known"), word("fact")}, {word("well known"), word("fact"), word("x")},
         {"well known", "fact"}, {"x"}},
        {{}, {}, {}, {}},
        {{word("a"), word("b"), word("c")}, {word("a"), word("b"), word("x"), word("y")}, {"a", "b"}, {"x", "y"}},
        {{word("q")}, {word("a"), word("b")}, {}, {"a", "b"}},
        {{word("a"), word("b"), word("c")}, {word("A")}, {"A"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(findLongestCommonPrefix(c.first, c.second)), c.prefix);
        EXPECT_EQ(texts(findLongestDifferentSuffix(c.first, c.second)), c.suffix);
    }
    // The prefix carries the second list's timings.
    auto prefix = findLongestCommonPrefix({word("Hi,", 1, 2)}, {word("hi", 5, 6)});
    ASSERT_EQ(prefix.size(), 1u);
    EXPECT_EQ(prefix[0].start, 5);
}

namespace {

// Ids start at 10 so that renumbering shows. Callers pass 0.25 or 0.75 as base, which doubles hold
// exactly, so sums can be compared without a tolerance.
std::shared_ptr<TranscriptionResult> chunkResult(std::string text, std::string language, int segments,
                                                 double pipelineStart, double fullPipeline, double base) {
    std::vector<TranscriptionSegment> list;
    for (int i = 0; i < segments; ++i) list.push_back(segment(10 + i, float(i), float(i + 1), text + std::to_string(i)));
    TranscriptionTimings t;
    t.pipelineStart = pipelineStart;
    t.firstTokenTime = pipelineStart + base;
    t.fullPipeline = fullPipeline;
    t.inputAudioSeconds = 30;
    t.modelLoading = base;
    t.encoderSpecializationTime = base;
    // Runs against base, so the chunk with the smaller base has the larger value here. A merge
    // that took all its load times from one chunk would get either this or modelLoading wrong.
    t.tokenizerLoadTime = 2 - base;
    t.encoding = base;
    t.decodingLoop = 1;
    t.totalDecodingLoops = 100 * base;
    t.totalDecodingWindows = 1;
    t.totalDecodingFallbacks = base > 0.5 ? 1 : 0;
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(list), std::move(language), t, 3.0f);
}

} // namespace

TEST(ResultUtilitiesTest, MergeSeveralChunks) {
    auto r1 = chunkResult("first", "de", 2, 100, 4, 0.25);
    auto r2 = chunkResult("second", "fr", 3, 103, 4, 0.75);
    auto r1Before = r1->segments.get();
    // The null between the chunks must not break the merge. The joined text has two spaces, as if
    // an empty piece stood in its place.
    auto merged = mergeTranscriptionResults({r1, nullptr, r2});

    EXPECT_EQ(merged->text.get(), "first  second");
    EXPECT_EQ(merged->language.get(), "de");
    EXPECT_EQ(merged->seekTime.get(), std::nullopt);
    auto segments = merged->segments.get();
    std::vector<int64_t> ids;
    for (const auto& s : segments) ids.push_back(s.id);
    // An id is the chunk's position plus the segment's position within it, nulls not counted: 0
    // and 1 for the first chunk, then 1, 2 and 3. Ids can repeat in a merged result, so they do
    // not identify a segment.
    EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 1, 2, 3}));
    EXPECT_EQ(segments[2].text, "second0");
    EXPECT_EQ(segments[2].start, 0); // times are not shifted
    EXPECT_EQ(r1->segments.get(), r1Before); // inputs unchanged

    // Start times take the earliest value and load times the largest, 0.75 out of 0.25 and 0.75.
    // Work such as encoding and the counters is added up, for example 25 + 75 = 100 decoding
    // loops.
    auto t = merged->timings.get();
    EXPECT_EQ(t.pipelineStart, 100);
    EXPECT_EQ(t.firstTokenTime, 100.25);
    EXPECT_EQ(t.fullPipeline, 7); // min(107 - 100, 4 + 4)
    EXPECT_EQ(t.inputAudioSeconds, 60);
    EXPECT_EQ(t.modelLoading, 0.75);
    EXPECT_EQ(t.encoderSpecializationTime, 0.75);
    EXPECT_EQ(t.tokenizerLoadTime, 1.75);
    EXPECT_EQ(t.encoding, 1.0);
    EXPECT_EQ(t.decodingLoop, 2);
    EXPECT_EQ(t.totalDecodingLoops, 100);
    EXPECT_EQ(t.totalDecodingWindows, 2);
    EXPECT_EQ(t.totalDecodingFallbacks, 1);

    // Pieces run one after another: the plain sum is the shorter figure.
    auto apart = mergeTranscriptionResults({chunkResult("a", "en", 1, 100, 2, 0.25), chunkResult("b", "en", 1, 200, 3, 0.25)});
    // From the first start to the last end is 203 - 100 = 103 s, but the work itself took 2 + 3 =
    // 5 s.
    EXPECT_EQ(apart->timings.get().fullPipeline, 5);

    // Confirmed words give the text as they are, with nothing between them.
    auto confirmed = mergeTranscriptionResults({r1, r2}, std::vector<WordTiming>{word(" Hello"), word(" world"), word(".")});
    EXPECT_EQ(confirmed->text.get(), " Hello world.");
    // The confirmed words replace only the text; the segments of both chunks are still there, 2 +
    // 3 = 5.
    EXPECT_EQ(confirmed->segments.get().size(), 5u);
}

TEST(ResultUtilitiesTest, MergeNothing) {
    // An empty list and a list holding only a null must act alike: a usable result comes back, not
    // a null, with "en" as its language.
    for (const auto& input : {std::vector<std::shared_ptr<TranscriptionResult>>{},
                              std::vector<std::shared_ptr<TranscriptionResult>>{nullptr}}) {
        auto merged = mergeTranscriptionResults(input);
        EXPECT_EQ(merged->text.get(), "");
        EXPECT_TRUE(merged->segments.get().empty());
        EXPECT_EQ(merged->language.get(), "en");
        EXPECT_EQ(merged->seekTime.get(), std::nullopt);
        auto t = merged->timings.get();
        // Goes through the table of timing fields by member pointer, so a field added to that
        // table is checked here without a change to the test.
        for (const auto& field : TranscriptionTimings::fields()) EXPECT_EQ(t.*field.member, 0) << field.name;
    }
}
