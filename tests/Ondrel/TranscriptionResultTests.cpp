/*
 * Checks the transcription value types: equality, hashing, state names, JSON in both directions,
 * word collection and the two log reports. The JSON cases write a value, parse the text, read it
 * back and compare both value and text, then damage single keys to see the read refused. The
 * result type and its plain struct twin share the same data but differ in how strictly they treat
 * the seek time. Logging cases run on a fixture that redirects the process-wide logger into a
 * list, so they depend on its setup and teardown.
 */
#include "Ondrel/Core/TranscriptionResult.h"

#include "Platform/Foundation/Json.h"
#include "QuarnelCore/Logging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_set>

using namespace ondrel;
using platform::foundation::dumpJson;
using platform::foundation::OrderedJson;
using quarnel::Logging;

namespace {

// Collects log messages from the shared logger. The callback captures the fixture's this pointer,
// so TearDown has to remove it before the fixture is destroyed; gtest runs TearDown even after a
// failed ASSERT. Setting the level to debug lets the debug-level segment lines through, and a test
// may change the level because TearDown resets it.
struct LogCapture : ::testing::Test {
    std::vector<std::string> messages;
    void SetUp() override {
        Logging::shared().setLoggingCallback([this](const std::string& m) { messages.push_back(m); });
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
    }
    void TearDown() override {
        Logging::shared().setLoggingCallback(nullptr);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
};

// Sets just the fields most cases care about; the rest keep their defaults, including absent
// words, which the JSON cases rely on.
TranscriptionSegment segment(int64_t id, float start, float end, std::string text, std::vector<int64_t> tokens = {}) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.tokens = std::move(tokens);
    return s;
}

// Gives each field a value of its own, so that one dropped or swapped in a copy or a JSON round
// trip shows up as inequality. The second word has no tokens on purpose, to cover an empty list
// inside a filled one.
TranscriptionSegment fullSegment() {
    TranscriptionSegment s = segment(3, 1.1f, 2.7f, " Hello there.", {50364, 2425, 50414});
    s.seek = 480000;
    s.tokenLogProbs = {{{50364, -0.25f}}, {{2425, -0.1f}}, {{50414, -1.0f}}};
    s.temperature = 0.2f;
    s.avgLogprob = -0.45f;
    s.compressionRatio = 1.3f;
    s.noSpeechProb = 0.01f;
    s.words = std::vector<WordTiming>{{" Hello", {2425}, 1.1f, 1.6f, 0.9f}, {" there.", {}, 1.6f, 2.7f, 0.75f}};
    return s;
}

} // namespace

TEST(TranscriptionValuesTest, DurationsEqualityHashingAndState) {
    auto a = fullSegment();
    // 2.7f - 1.1f need not round to exactly 1.6f, hence the comparison within a few units in the
    // last place.
    EXPECT_FLOAT_EQ(a.duration(), 1.6f);
    EXPECT_FLOAT_EQ((*a.words)[0].duration(), 0.5f);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TranscriptionSegment>{}(a), std::hash<TranscriptionSegment>{}(b));
    b.noSpeechProb = std::numeric_limits<float>::quiet_NaN();
    auto c = b;
    EXPECT_NE(b, c); // NaN is unequal to itself
    c = a;
    // Absent words and an empty list are separate states, and neither may compare equal to the two
    // words in a.
    c.words.reset();
    EXPECT_NE(a, c);
    c.words = std::vector<WordTiming>{};
    EXPECT_NE(a, c);
    std::unordered_set<WordTiming> words(a.words->begin(), a.words->end());
    // Inserting an equal word again must not grow the set, which holds only if hash and equality
    // agree.
    words.insert((*a.words)[0]);
    EXPECT_EQ(words.size(), 2u);

    EXPECT_EQ(description(TranscriptionState::finished), "Finished");
    EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
    std::ostringstream out;
    out << TranscriptionState::transcribing;
    EXPECT_EQ(out.str(), "Transcribing");
}

TEST(TranscriptionValuesTest, SegmentJsonForm) {
    TranscriptionSegment s = segment(0, 0.0f, 2.5f, " Hi", {50364});
    s.tokenLogProbs = {{{50364, -0.25f}}};
    s.avgLogprob = 0.1f;
    // Pins the exact text: key order, token ids as string keys inside tokenLogProbs, and floats in
    // short form, so 0.1f prints as 0.1 and not with its widened double digits. Absent words leave
    // no key at all.
    EXPECT_EQ(dumpJson(OrderedJson(s)),
              R"({"id":0,"seek":0,"start":0.0,"end":2.5,"text":" Hi","tokens":[50364],"tokenLogProbs":[{"50364":-0.25}],)"
              R"("temperature":0.0,"avgLogprob":0.1,"compressionRatio":0.0,"noSpeechProb":0.0})");
    s.words = std::vector<WordTiming>{};
    // An engaged but empty list is written as [], which is how a reader can tell it from no words.
    EXPECT_NE(dumpJson(OrderedJson(s)).find(R"("noSpeechProb":0.0,"words":[]})"), std::string::npos);
    EXPECT_EQ(dumpJson(OrderedJson(WordTiming{"a", {1, 2}, 0.1f, 0.2f, 0.3f})),
              R"({"word":"a","tokens":[1,2],"start":0.1,"end":0.2,"probability":0.3})");
}

TEST(TranscriptionValuesTest, SegmentJsonRoundTrips) {
    auto noWords = fullSegment();
    noWords.words.reset();
    auto emptyWords = fullSegment();
    emptyWords.words = std::vector<WordTiming>{};
    auto manyLogProbs = segment(1, 0, 1, "x", {1, 2});
    // One map with two candidates and one with none: the map count follows the tokens, while the
    // size of each map is free.
    manyLogProbs.tokenLogProbs = {{{1, -0.5f}, {7, -3.0f}}, {}};
    // Stresses the number and string forms: a negative id and start, the largest float, quotes
    // that need escaping and a non-ASCII letter.
    auto extreme = segment(-1, -3.5f, std::numeric_limits<float>::max(), "\"quoted\" / \u00e9", {});
    // The largest int64 has more digits than a double can hold, so it survives only if integers
    // are never routed through floating point.
    extreme.seek = std::numeric_limits<int64_t>::max();

    for (const auto& original : {fullSegment(), noWords, emptyWords, manyLogProbs, extreme}) {
        auto text = dumpJson(OrderedJson(original));
        auto back = OrderedJson::parse(text).get<TranscriptionSegment>();
        EXPECT_EQ(back, original) << text;
        // Writing the value again must give the same text, which also shows that the short float
        // form is stable.
        EXPECT_EQ(dumpJson(OrderedJson(back)), text);
    }
    // "words": null reads as absent.
    OrderedJson j = fullSegment();
    j["words"] = nullptr;
    EXPECT_FALSE(j.get<TranscriptionSegment>().words.has_value());

    // Every key but "words" is required; types are checked.
    for (const char* key : {"id", "seek", "start", "end", "text", "tokens", "tokenLogProbs", "temperature",
                            "avgLogprob", "compressionRatio", "noSpeechProb"}) {
        // A fresh copy for each key keeps the others present, so the exception can be due to that
        // key alone.
        OrderedJson missing = fullSegment();
        missing.erase(key);
        EXPECT_THROW((void)missing.get<TranscriptionSegment>(), nlohmann::json::exception) << key;
    }
    // In turn: a key that is no number, a key with a leading space that a lenient integer parser
    // would skip, a string where a number belongs, and an array where an object belongs.
    for (const char* bad : {R"([{"x1":-0.5}])", R"([{" 1":-0.5}])", R"([{"1":"a"}])", R"([[1]])"}) {
        OrderedJson broken = fullSegment();
        broken["tokenLogProbs"] = OrderedJson::parse(bad);
        EXPECT_THROW((void)broken.get<TranscriptionSegment>(), nlohmann::json::exception) << bad;
    }
    OrderedJson badWord = fullSegment();
    // A fault nested inside one word must fail the whole segment rather than yield a half-filled
    // word.
    badWord["words"][0].erase("probability");
    EXPECT_THROW((void)badWord.get<TranscriptionSegment>(), nlohmann::json::exception);
}

TEST(TranscriptionValuesTest, NonFiniteFloatsStayValidJson) {
    auto s = segment(0, 0, 1, "x");
    s.avgLogprob = std::numeric_limits<float>::quiet_NaN();
    s.compressionRatio = std::numeric_limits<float>::infinity();
    s.tokenLogProbs = {{{5, -std::numeric_limits<float>::infinity()}}};
    // JSON has no spelling for NaN or infinity, so both are written as null.
    auto text = dumpJson(OrderedJson(s));
    EXPECT_NE(text.find(R"("avgLogprob":null,"compressionRatio":null)"), std::string::npos) << text;
    auto back = OrderedJson::parse(text).get<TranscriptionSegment>();
    EXPECT_TRUE(std::isnan(back.avgLogprob));
    // The round trip loses information here: infinity went out as null and returns as NaN, so such
    // a segment does not compare equal to its original.
    EXPECT_TRUE(std::isnan(back.compressionRatio));
    EXPECT_TRUE(std::isnan(back.tokenLogProbs[0].at(5)));

    // A number beyond the float range reads as infinity.
    OrderedJson big = s;
    // 1e39 is a valid double but exceeds the largest float, about 3.4e38; the read saturates
    // instead of throwing.
    big["end"] = 1e39;
    big["start"] = -1e300;
    auto wide = big.get<TranscriptionSegment>();
    EXPECT_EQ(wide.end, std::numeric_limits<float>::infinity());
    EXPECT_EQ(wide.start, -std::numeric_limits<float>::infinity());
}

TEST(TranscriptionResultTest, JsonRoundTripsAndSeekTime) {
    TranscriptionTimings timings;
    timings.fullPipeline = 2.5;
    // Needs double precision: floats near this size are 64 apart, so a detour through float would
    // lose the fraction and change the text compared below.
    timings.pipelineStart = 787000000.25;
    struct Case {
        std::optional<float> seekTime;
        std::vector<TranscriptionSegment> segments;
    };
    // Covers no seek time with no segments, an exactly representable time, and 0.1f, which has no
    // exact binary form and so tests the short float text.
    const Case cases[] = {{std::nullopt, {}}, {12.5f, {fullSegment()}}, {0.1f, {fullSegment(), segment(4, 3, 4, "b")}}};
    for (const auto& c : cases) {
        TranscriptionResult result("Hello there.", c.segments, "de", timings, c.seekTime);
        OrderedJson j = result;
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        // Keys must come out in this order, and seekTime is listed even when there is none, in
        // which case its value is null.
        EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings", "seekTime"}));
        EXPECT_EQ(j["text"], "Hello there."); // a guarded property is the bare value
        if (!c.seekTime) {
            EXPECT_TRUE(j["seekTime"].is_null());
        } else {
            EXPECT_EQ(dumpJson(j["seekTime"]), platform::foundation::shortestText(*c.seekTime));
        }

        auto text = dumpJson(j);
        auto back = OrderedJson::parse(text).get<TranscriptionResult>();
        EXPECT_EQ(back.text.get(), "Hello there.");
        EXPECT_EQ(back.segments.get(), c.segments);
        EXPECT_EQ(back.language.get(), "de");
        EXPECT_EQ(back.timings.get().fullPipeline, 2.5);
        EXPECT_EQ(back.seekTime.get(), c.seekTime);
        // Comparing the full text also covers the timing fields that are not checked one by one
        // above.
        EXPECT_EQ(dumpJson(OrderedJson(back)), text);

        // The struct twin omits an absent seek time and reads a missing one.
        TranscriptionResultStruct plain{"Hello there.", c.segments, "de", timings, c.seekTime};
        OrderedJson sj = plain;
        EXPECT_EQ(sj.contains("seekTime"), c.seekTime.has_value());
        auto plainBack = sj.get<TranscriptionResultStruct>();
        EXPECT_EQ(plainBack.seekTime, c.seekTime);
        EXPECT_EQ(plainBack.segments, c.segments);
    }

    OrderedJson noSeekKey = TranscriptionResult("x", {}, "en", timings);
    noSeekKey.erase("seekTime");
    // The result type writes seekTime each time and insists on it when reading, whereas the struct
    // takes a missing key, or null, as no seek time.
    EXPECT_THROW((void)noSeekKey.get<TranscriptionResult>(), nlohmann::json::exception);
    EXPECT_EQ(noSeekKey.get<TranscriptionResultStruct>().seekTime, std::nullopt);
    OrderedJson nullSeek = TranscriptionResultStruct{"x", {}, "en", timings, std::nullopt};
    nullSeek["seekTime"] = nullptr;
    EXPECT_EQ(nullSeek.get<TranscriptionResultStruct>().seekTime, std::nullopt);
    for (const char* key : {"text", "segments", "language", "timings"}) {
        OrderedJson missing = TranscriptionResult("x", {}, "en", timings);
        missing.erase(key);
        EXPECT_THROW((void)missing.get<TranscriptionResult>(), nlohmann::json::exception) << key;
        EXPECT_THROW((void)missing.get<TranscriptionResultStruct>(), nlohmann::json::exception) << key;
    }

    // A failed read leaves the target's properties untouched.
    TranscriptionResult target("kept", {}, "fr", timings, 1.0f);
    OrderedJson broken = TranscriptionResult("x", {fullSegment()}, "en", timings);
    // The text and seek time in this document are valid and differ from the target's. Were they
    // assigned as they are read, the later failure in the segments could leave "x" behind, so
    // everything has to be decoded before anything is stored.
    broken["segments"][0].erase("id");
    EXPECT_THROW(from_json(broken, target), nlohmann::json::exception);
    EXPECT_EQ(target.text.get(), "kept");
    EXPECT_EQ(target.seekTime.get(), 1.0f);
}

TEST(TranscriptionResultTest, AllWords) {
    TranscriptionResult empty;
    EXPECT_TRUE(empty.allWords().empty());
    auto withWords = fullSegment();
    TranscriptionResult result("t", {segment(0, 0, 1, "a"), withWords, segment(2, 3, 4, "c")}, "en", {});
    // Words are gathered in segment order, and segments without words add nothing, so the middle
    // segment alone supplies the result.
    EXPECT_EQ(result.allWords(), *withWords.words);
}

TEST_F(LogCapture, SegmentLogNumbersByPosition) {
    TranscriptionResult empty;
    empty.logSegments();
    EXPECT_TRUE(messages.empty());

    TranscriptionResult result("", {segment(7, 0, 2.5f, " Hello"), segment(9, 2.5f, 2.345f, "two")}, "en", {});
    result.logSegments();
    // Numbers are positions 0 and 1, not the ids 7 and 9. Times have two decimals: 2.345f lies
    // just above 2.345 and prints as 2.35. The double space before Hello is the separator plus the
    // text's own leading space, and an end before its start is printed as it stands.
    EXPECT_EQ(messages, (std::vector<std::string>{"[Segment 0] [0.00 --> 2.50]  Hello", "[Segment 1] [2.50 --> 2.35] two"}));

    messages.clear();
    // Segment lines are logged at debug level, so raising the threshold to info silences them.
    Logging::shared().setLogLevel(Logging::LogLevel::info);
    result.logSegments();
    EXPECT_TRUE(messages.empty());
}

TEST_F(LogCapture, TimingReport) {
    // The figures are chosen so that different sources print differently. The load parts add up to
    // 3.375 while modelLoading is 3.25, so the report must print the field and not the sum.
    TranscriptionTimings t;
    t.pipelineStart = 1000;
    t.firstTokenTime = 1000.5;
    t.inputAudioSeconds = 40;
    t.modelLoading = 3.25;
    t.prewarmLoadTime = 1;
    t.encoderLoadTime = 1.5;
    t.decoderLoadTime = 0.75;
    t.tokenizerLoadTime = 0.125;
    t.audioLoading = 0.5;
    t.audioProcessing = 0.02;
    t.logmels = 0.1;
    t.encoding = 0.4;
    t.prefill = 0.005;
    t.decodingInit = 0.01;
    t.decodingLoop = 1.8;
    t.decodingPredictions = 1.2;
    t.decodingFiltering = 0.05;
    t.decodingSampling = 0.06;
    t.decodingFallback = 0.25;
    t.decodingWindowing = 0.04;
    t.decodingKvCaching = 0.07;
    t.decodingNonPrediction = 0.3;
    t.totalAudioProcessingRuns = 2;
    t.totalLogmelRuns = 2;
    t.totalEncodingRuns = 2;
    t.totalDecodingLoops = 120;
    t.totalKVUpdateRuns = 118;
    t.totalDecodingFallbacks = 1;
    t.totalDecodingWindows = 2;
    t.fullPipeline = 2.0;
    TranscriptionResult result("", {segment(0, 0, 1, "a", {1, 2, 3}), segment(1, 1, 2, "b", {4, 5, 6, 7})}, "en", t);
    result.logTimings();
    // The report arrives as a single multi-line message; the ASSERT stops the test before
    // messages[0] could be read from an empty list.
    ASSERT_EQ(messages.size(), 1u);
    // Percentages are shares of the 2.0 s pipeline, so 0.5 s of loading is 25%. Tokens per second
    // is 120 loops / 2.0 s = 60, although Total Tokens is 7, counted from the segments' 3 + 4. The
    // real time factor is 2.0 / 40 and the speed factor its inverse. A stage with zero runs shows
    // 0.00 ms/run, not nan. Tokenizer 0.125 prints as 0.12 because the tie rounds to even.
    EXPECT_EQ(messages[0],
              "---- Transcription Timings ----\n"
              "Audio Load:            500.00 ms /      1 runs (  500.00 ms/run) 25.00%\n"
              "Audio Processing:       20.00 ms /      2 runs (   10.00 ms/run)  1.00%\n"
              "Mels:                  100.00 ms /      2 runs (   50.00 ms/run)  5.00%\n"
              "Encoding:              400.00 ms /      2 runs (  200.00 ms/run) 20.00%\n"
              "Matrices Init:          10.00 ms /      1 runs (   10.00 ms/run)  0.50%\n"
              "Prefill:                 5.00 ms /      1 runs (    5.00 ms/run)  0.25%\n"
              "Decoding:             1200.00 ms /    120 runs (   10.00 ms/run) 60.00%\n"
              "Non-inference:         300.00 ms /    120 runs (    2.50 ms/run) 15.00%\n"
              "- Logit Filtering:      50.00 ms /    120 runs (    0.42 ms/run)  2.50%\n"
              "- Sampling:             60.00 ms /    120 runs (    0.50 ms/run)  3.00%\n"
              "- Kv Caching:           70.00 ms /    118 runs (    0.59 ms/run)  3.50%\n"
              "- Word Timestamps:       0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
              "- Windowing:            40.00 ms /      2 runs (   20.00 ms/run)  2.00%\n"
              "Fallbacks:             250.00 ms /      1 runs (  250.00 ms/run) 12.50%\n"
              "Decoding Full Loop:   1800.00 ms /    120 runs (   15.00 ms/run) 90.00%\n"
              "-------------------------------\n"
              "Model Load Time:               3.25 seconds\n"
              "- Prewarm:                     1.00 seconds\n"
              "- Encoder:                     1.50 seconds\n"
              "- Decoder:                     0.75 seconds\n"
              "- Tokenizer:                   0.12 seconds\n"
              "Inference Duration (Global):   2.00 seconds\n"
              "- Decoding Loop (Avg/window):  0.90 seconds\n"
              "- Audio Windows:               2.00\n"
              "Time to first token:           0.50 seconds\n"
              "Total Tokens:                  7\n"
              "Tokens per Second:             60.00 tok/s\n"
              "Real Time Factor:              0.050\n"
              "Speed Factor:                  20.000\n"
              "Fallbacks:                     1.0");

    // A loop longer than the whole run becomes the percentage reference.
    messages.clear();
    // The loop takes 1.8 s against a pipeline of 0.9 s, which would read as 200%; with the loop as
    // reference it reads 100%.
    t.fullPipeline = 0.9;
    result.timings = t;
    result.logTimings();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Decoding Full Loop:   1800.00 ms /    120 runs (   15.00 ms/run) 100.00%"),
              std::string::npos);

    // Zero divisors print as the C library prints them; the report is still logged.
    messages.clear();
    TranscriptionResult fresh;
    fresh.timings = TranscriptionTimings{};
    fresh.logTimings();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Total Tokens:                  0\n"), std::string::npos);
    // Zero loops over zero seconds is 0/0, hence nan, while the speed factor divides a nonzero
    // value by zero and prints inf. Code that parses the report has to expect both words.
    EXPECT_NE(messages[0].find("nan tok/s"), std::string::npos);
    EXPECT_NE(messages[0].find("Speed Factor:                  inf\n"), std::string::npos);
    EXPECT_NE(messages[0].find("Fallbacks:                     0.0"), std::string::npos);

    // Info is below the level: nothing is built or logged.
    messages.clear();
    Logging::shared().setLogLevel(Logging::LogLevel::error);
    result.logTimings();
    EXPECT_TRUE(messages.empty());
}
