/*
 * Checks the decoding options and their two enums: defaults, the rules that fill in values not
 * given, the conversion of clip times to sample ranges, and the JSON form. JSON checks go through
 * OrderedJson and dumpJson, so key order and number formatting count as part of the format.
 * Reading is tested as strictly as writing, with malformed documents made by changing one entry of
 * a valid one.
 */
#include "Ondrel/Core/Models.h"

#include "Platform/Foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using namespace ondrel;
using platform::foundation::dumpJson;
using platform::foundation::OrderedJson;

namespace {

// OrderedJson keeps the keys in the order they were written, which is what allows whole documents
// to be compared as text.
std::string jsonText(const DecodingOptions& options) { return dumpJson(OrderedJson(options)); }

// Returns the message of a JSON exception, or an empty string if body did not throw, so comparing
// the result with "" tells whether a read was refused. Exceptions of another kind are not caught
// here and fail the test through the framework.
std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(DecodingTaskTest, TextsCasesAndJson) {
    EXPECT_EQ(description(DecodingTask::transcribe), "transcribe");
    EXPECT_EQ(description(DecodingTask::translate), "translate");
    ASSERT_EQ(allCases<DecodingTask>.size(), 2u);
    EXPECT_EQ(allCases<DecodingTask>[1], DecodingTask::translate);
    EXPECT_EQ(dumpJson(OrderedJson(DecodingTask::translate)), R"({"translate":{}})");
    // The case is chosen by the key alone; what stands inside the nested object is ignored.
    EXPECT_EQ(OrderedJson::parse(R"({"translate":{"x":1}})").get<DecodingTask>(), DecodingTask::translate);
    // Unknown keys are skipped before counting, so this document still has exactly one known key.
    EXPECT_EQ(OrderedJson::parse(R"({"other":1,"transcribe":{}})").get<DecodingTask>(), DecodingTask::transcribe);

    // The known keys number two, none and none here. The last document does have one key, but not
    // one that names a case.
    for (const char* bad : {R"({"transcribe":{},"translate":{}})", "{}", R"({"other":{}})"}) {
        auto message = errorText([&] { (void)OrderedJson::parse(bad).get<DecodingTask>(); });
        EXPECT_NE(message.find("Invalid number of keys found, expected one."), std::string::npos) << bad;
    }
    // The value under the key must be an object, and the bare string form that ChunkingStrategy
    // uses is refused for a task.
    EXPECT_NE(errorText([] { (void)OrderedJson::parse(R"({"translate":1})").get<DecodingTask>(); }), "");
    EXPECT_NE(errorText([] { (void)OrderedJson::parse(R"("translate")").get<DecodingTask>(); }), "");
}

TEST(ChunkingStrategyTest, RawValuesAndJson) {
    EXPECT_EQ(chunkingStrategy("vad"), ChunkingStrategy::vad);
    EXPECT_EQ(chunkingStrategy("none"), ChunkingStrategy::none);
    // Raw values match by exact case, and text that matches no case gives nullopt instead of a
    // default.
    EXPECT_EQ(chunkingStrategy("VAD"), std::nullopt);
    EXPECT_EQ(chunkingStrategy(""), std::nullopt);
    EXPECT_EQ(allCases<ChunkingStrategy>[0], ChunkingStrategy::none);
    EXPECT_EQ(dumpJson(OrderedJson(ChunkingStrategy::vad)), R"("vad")");
    EXPECT_EQ(OrderedJson::parse(R"("none")").get<ChunkingStrategy>(), ChunkingStrategy::none);
    EXPECT_NE(errorText([] { (void)OrderedJson::parse(R"("Vad")").get<ChunkingStrategy>(); }), "");
    std::unordered_set<ChunkingStrategy> set{ChunkingStrategy::none, ChunkingStrategy::vad, ChunkingStrategy::vad};
    EXPECT_EQ(set.size(), 2u);
}

TEST(DecodingOptionsTest, DefaultsAndDefaultingRules) {
    DecodingOptions o;
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.task, DecodingTask::transcribe);
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_TRUE(o.supressTokens.empty());
    EXPECT_EQ(o.concurrentWorkerCount, 16);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_FLOAT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    EXPECT_EQ(o.chunkingStrategy, std::nullopt);
    EXPECT_EQ(o.windowClipTime, 1.0f);

    // When detectLanguage is not given it becomes the opposite of usePrefillPrompt: false gives
    // true here, and the default of true gave false above. The next two lines show that an
    // explicit value wins over this rule.
    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = false, .detectLanguage = false}).detectLanguage);
    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = true, .detectLanguage = true}).detectLanguage);
    DecodingOptions given({.supressTokens = std::vector<int64_t>{1, 2}, .concurrentWorkerCount = 4});
    EXPECT_EQ(given.supressTokens, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(given.concurrentWorkerCount, 4);
    // No clamping or checks in the initializer.
    EXPECT_EQ(DecodingOptions({.temperatureFallbackCount = -1, .sampleLength = 100000}).sampleLength, 100000);
}

TEST(DecodingOptionsTest, SeekClips) {
    using Clip = DecodingOptions::SeekClip;
    struct Case {
        std::vector<float> clips;
        std::vector<Clip> expected;
    };
    // Times are read in pairs of start and end and multiplied by 16000. An odd count leaves the
    // last clip open, and it ends at the content length: {1.0, 2.0, 2.5} gives 16000 to 32000 and
    // then 40000 to 48000. An empty list is one clip over everything. Negative starts, ends past
    // the content and reversed clips are passed on unchanged.
    const Case cases[] = {
        {{}, {{0, 48000}}},
        {{1.5f}, {{24000, 48000}}},
        {{1.0f, 2.0f, 2.5f}, {{16000, 32000}, {40000, 48000}}},
        {{-1.0f, 5.0f}, {{-16000, 80000}}},
        {{3.0f, 1.0f}, {{48000, 16000}}},
        {{0.00390625f}, {{63, 48000}}},   // 62.5 samples: ties away from zero
        {{-0.00390625f, 0.0f}, {{-63, 0}}},
        // Out of range and NaN saturate rather than being undefined.
        {{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()},
         {{std::numeric_limits<int64_t>::max(), 0}}},
        {{-1e30f}, {{std::numeric_limits<int64_t>::min(), 48000}}},
    };
    for (const auto& c : cases) {
        DecodingOptions o({.clipTimestamps = c.clips});
        // 48000 is the content length, which only serves as the end of an open last clip; the end
        // of 80000 in the table is not cut down to it.
        auto clips = o.prepareSeekClips(48000);
        // Stops the test on a wrong count, since the loop below indexes the expected list by the
        // size of the actual one.
        ASSERT_EQ(clips.size(), c.expected.size()) << ::testing::PrintToString(c.clips);
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(clips[i].start, c.expected[i].start) << ::testing::PrintToString(c.clips);
            EXPECT_EQ(clips[i].end, c.expected[i].end) << ::testing::PrintToString(c.clips);
        }
    }
}

TEST(DecodingOptionsTest, JsonFormOfDefaults) {
    // Optionals without a value, such as language, promptTokens and chunkingStrategy, have no key
    // at all. Floats appear in short form, 0.2 and not the digits of the nearest double. The
    // spelling of supressTokens, unlike that of suppressBlank, is part of the stored format, so
    // changing it would break documents already written.
    EXPECT_EQ(jsonText(DecodingOptions{}),
              R"({"verbose":false,"task":{"transcribe":{}},"temperature":0.0,"temperatureIncrementOnFallback":0.2,)"
              R"("temperatureFallbackCount":5,"sampleLength":224,"topK":5,"usePrefillPrompt":true,"usePrefillCache":true,)"
              R"("detectLanguage":false,"skipSpecialTokens":false,"withoutTimestamps":false,"wordTimestamps":false,)"
              R"("clipTimestamps":[],"windowClipTime":1.0,"suppressBlank":false,"supressTokens":[],)"
              R"("compressionRatioThreshold":2.4,"logProbThreshold":-1.0,"firstTokenLogProbThreshold":-1.5,)"
              R"("noSpeechThreshold":0.6,"concurrentWorkerCount":16})");
}

TEST(DecodingOptionsTest, JsonRoundTrips) {
    // The third entry clears the four thresholds, whose defaults are not empty. Their missing keys
    // must read back as nullopt; falling back to a default such as 2.4 would bring a switched-off
    // rule to life again. The last entry tells a strategy of none, which is written, from no
    // strategy, which is not.
    const DecodingOptions cases[] = {
        DecodingOptions{},
        DecodingOptions({.language = "en", .temperatureFallbackCount = 3, .detectLanguage = false,
                         .skipSpecialTokens = true}),
        DecodingOptions({.verbose = true, .task = DecodingTask::translate, .language = "de", .temperature = 0.7f,
                         .temperatureIncrementOnFallback = 0.1f, .sampleLength = 100, .topK = 3,
                         .usePrefillPrompt = false, .usePrefillCache = false, .withoutTimestamps = true,
                         .wordTimestamps = true, .maxInitialTimestamp = 1.1f, .maxWindowSeek = 960000,
                         .clipTimestamps = {0.5f, 12.25f, 30.0f}, .windowClipTime = 0.3f,
                         .promptTokens = std::vector<int64_t>{50361, 12}, .prefixTokens = std::vector<int64_t>{},
                         .suppressBlank = true, .supressTokens = std::vector<int64_t>{220, 50257},
                         .compressionRatioThreshold = std::nullopt, .logProbThreshold = std::nullopt,
                         .firstTokenLogProbThreshold = std::nullopt, .noSpeechThreshold = std::nullopt,
                         .concurrentWorkerCount = 1, .chunkingStrategy = ChunkingStrategy::vad}),
        DecodingOptions({.chunkingStrategy = ChunkingStrategy::none}),
    };
    for (const auto& original : cases) {
        auto text = jsonText(original);
        auto back = OrderedJson::parse(text).get<DecodingOptions>();
        // Comparing the texts covers the fields that are not compared one by one. The direct
        // comparisons below are needed as well, because a field dropped by the writer would be
        // missing from both texts.
        EXPECT_EQ(jsonText(back), text);
        EXPECT_EQ(back.language, original.language);
        EXPECT_EQ(back.promptTokens, original.promptTokens);
        EXPECT_EQ(back.prefixTokens, original.prefixTokens);
        EXPECT_EQ(back.clipTimestamps, original.clipTimestamps);
        EXPECT_EQ(back.maxInitialTimestamp, original.maxInitialTimestamp);
        EXPECT_EQ(back.temperature, original.temperature);
        EXPECT_EQ(back.chunkingStrategy, original.chunkingStrategy);
        EXPECT_EQ(back.task, original.task);
        EXPECT_EQ(back.noSpeechThreshold, original.noSpeechThreshold);
    }
    // Absent optionals leave their keys out; an empty present list is written.
    auto full = OrderedJson(cases[2]);
    EXPECT_EQ(full["prefixTokens"], OrderedJson::array());
    EXPECT_FALSE(full.contains("noSpeechThreshold"));
    EXPECT_EQ(dumpJson(full["clipTimestamps"]), "[0.5,12.25,30.0]");
    EXPECT_EQ(dumpJson(full["windowClipTime"]), "0.3");
    EXPECT_EQ(full["chunkingStrategy"], "vad");
    EXPECT_FALSE(OrderedJson(cases[0]).contains("language"));
}

TEST(DecodingOptionsTest, ReadingIsStrict) {
    // A complete, valid document. Each check below alters one entry of a copy, so a refusal can
    // only come from that entry.
    auto base = OrderedJson(DecodingOptions{});
    // Optional keys may be missing or null.
    auto noLanguage = base;
    noLanguage["language"] = nullptr;
    EXPECT_EQ(noLanguage.get<DecodingOptions>().language, std::nullopt);
    auto noThreshold = base;
    noThreshold.erase("noSpeechThreshold");
    // A missing threshold means no threshold, not the 0.6 that a default-constructed object has.
    EXPECT_EQ(noThreshold.get<DecodingOptions>().noSpeechThreshold, std::nullopt);

    // Required keys are not defaulted, and values must have their own type.
    for (const char* key : {"concurrentWorkerCount", "detectLanguage", "supressTokens", "verbose", "task"}) {
        auto missing = base;
        missing.erase(key);
        EXPECT_THROW((void)missing.get<DecodingOptions>(), nlohmann::json::exception) << key;
    }
    struct Bad {
        const char* key;
        OrderedJson value;
    };
    // The plain nlohmann conversions would accept some of these, reading 1.5 or true as the
    // integer 1, so the reader has to check the type of a value itself.
    const Bad bad[] = {{"topK", 1.5}, {"topK", true}, {"verbose", 1}, {"temperature", "0"},
                       {"supressTokens", OrderedJson::array({1.5})}, {"language", 3},
                       {"chunkingStrategy", "auto"}, {"task", "transcribe"}};
    for (const auto& b : bad) {
        auto broken = base;
        broken[b.key] = b.value;
        EXPECT_THROW((void)broken.get<DecodingOptions>(), nlohmann::json::exception) << b.key;
    }
    // A failed read leaves the target untouched.
    DecodingOptions target({.language = "fr"});
    auto broken = base;
    broken["topK"] = "five";
    // Calls from_json directly because get builds a new object and could not show what happens to
    // an existing one. The document has no language key, so a reader that assigned fields as it
    // went could have cleared "fr" before it failed on topK.
    EXPECT_THROW(from_json(broken, target), nlohmann::json::exception);
    EXPECT_EQ(target.language, "fr");
}
