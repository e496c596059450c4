/*
 * Pins the strings and JSON shapes exchanged with the page: error codes, sources, save formats and
 * transcript rows. The enums are checked through the same helpers, allCases for the order,
 * rawValue for the text and fromRawValue for the way back. Unknown text gives no value there,
 * whereas a save format sent by the page falls back to txt.
 */
#include "MurmeloCore/Shared/ErrorCode.h"
#include "MurmeloCore/Shared/Row.h"
#include "MurmeloCore/Shared/SaveFormat.h"
#include "MurmeloCore/Shared/Source.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using namespace murmelo;
using nlohmann::json;

TEST(WireVocabulary, ErrorCodesInOrderAndRoundTrip) {
    // The list is in declaration order, so inserting or moving an enumerator fails here even if
    // its text is right.
    const std::vector<std::string> expected = {
        "mic-denied", "audio-denied", "app-not-found", "model-failed", "unsupported-mac", "mic-failed",
        "cloud-off", "offline", "cloud-fallback", "capture-failed", "encoder-failed", "capacity",
        "cloud-unavailable", "network", "failed", "speakers-failed"};
    auto cases = allCases<ErrorCode>();
    // The loop indexes both lists, so a difference in length has to end the test first.
    ASSERT_EQ(cases.size(), expected.size());
    std::set<ErrorCode> distinct;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The enumerators must run from 0 without gaps.
        EXPECT_EQ(static_cast<size_t>(cases[i]), i);
        EXPECT_EQ(rawValue(cases[i]), expected[i]);
        EXPECT_EQ(fromRawValue<ErrorCode>(expected[i]), cases[i]);
        distinct.insert(cases[i]);
    }
    EXPECT_EQ(distinct.size(), 16u);
    EXPECT_EQ(rawValue(ErrorCode::cloudUnavailable), "cloud-unavailable");
}

TEST(WireVocabulary, UnknownWireStringsAreAbsent) {
    EXPECT_EQ(fromRawValue<ErrorCode>("offline"), ErrorCode::offline);
    // Matching is exact: case, surrounding spaces and an underscore in place of the hyphen all
    // count.
    for (const char* text : {"Offline", " offline", "offline ", "", "mic_denied", "MIC-DENIED"}) {
        EXPECT_FALSE(fromRawValue<ErrorCode>(text)) << text;
    }
    EXPECT_EQ(fromRawValue<Source>("mic"), Source::mic);
    EXPECT_EQ(fromRawValue<Source>("app"), Source::app);
    EXPECT_FALSE(fromRawValue<Source>("App"));
    EXPECT_FALSE(fromRawValue<Source>("system"));
    EXPECT_EQ(fromRawValue<SaveFormat>("vtt"), SaveFormat::vtt);
    EXPECT_FALSE(fromRawValue<SaveFormat>("VTT"));
}

TEST(WireVocabulary, SourceKeysTables) {
    // Building this map needs a hash for Source, so the test also proves that it can serve as a
    // key.
    std::unordered_map<Source, int> peaks{{Source::app, 1}, {Source::mic, 2}};
    EXPECT_EQ(peaks.at(Source::mic), 2);
    EXPECT_EQ(allCases<Source>(), (std::array{Source::app, Source::mic}));
}

TEST(WireVocabulary, RowPageForm) {
    Row row{"r1", Source::mic, 1.25, 3.5000001, "hello / world", false, std::nullopt};
    json form = row.json();
    EXPECT_EQ(form, json::parse(R"({"id":"r1","source":"mic","start":1.25,"end":3.5000001,
                                    "text":"hello / world","final":false})"));
    // Without a language the key is left out, not sent as null.
    EXPECT_EQ(form.size(), 6u);
    EXPECT_FALSE(form.contains("lang"));

    row.source = Source::app;
    row.final = true;
    row.lang = "de";
    form = row.json();
    EXPECT_EQ(form.size(), 7u);
    EXPECT_EQ(form["source"], "app");
    EXPECT_EQ(form["final"], true);
    EXPECT_EQ(form["lang"], "de");
    // A start of 1.25 has to stay a number in the JSON, not become text.
    EXPECT_TRUE(form["start"].is_number_float());
}

TEST(WireVocabulary, SaveFormatFromPageValue) {
    EXPECT_EQ(allCases<SaveFormat>(), (std::array{SaveFormat::txt, SaveFormat::md, SaveFormat::srt, SaveFormat::vtt}));
    struct Case { json value; SaveFormat format; };
    // Wrong case, an empty string, a number, null and an array holding a valid name all end as
    // txt, without an exception.
    for (const auto& c : {Case{"srt", SaveFormat::srt}, Case{"md", SaveFormat::md}, Case{"vtt", SaveFormat::vtt},
                          Case{"txt", SaveFormat::txt}, Case{"SRT", SaveFormat::txt}, Case{1, SaveFormat::txt},
                          Case{nullptr, SaveFormat::txt}, Case{json::array({"srt"}), SaveFormat::txt},
                          Case{"", SaveFormat::txt}}) {
        EXPECT_EQ(saveFormatFromWire(&c.value), c.format) << c.value.dump();
    }
    EXPECT_EQ(saveFormatFromWire(nullptr), SaveFormat::txt); // argument missing
}
