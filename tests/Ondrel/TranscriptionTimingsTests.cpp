#include "Ondrel/Core/TranscriptionTimings.h"

#include "Platform/Foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ondrel;
using platform::foundation::dumpJson;
using platform::foundation::OrderedJson;

TEST(TranscriptionTimingsTest, FreshRecordAndComputedValues) {
    TranscriptionTimings fresh;
    EXPECT_EQ(fresh.pipelineStart, 1.7976931348623157e308);
    EXPECT_EQ(fresh.firstTokenTime, 1.7976931348623157e308);
    EXPECT_EQ(fresh.inputAudioSeconds, 0.001);
    int zeros = 0;
    for (const auto& field : TranscriptionTimings::fields()) zeros += (fresh.*field.member == 0) ? 1 : 0;
    EXPECT_EQ(zeros, 31);
    EXPECT_TRUE(std::isnan(fresh.tokensPerSecond()));
    EXPECT_EQ(fresh.realTimeFactor(), 0);
    EXPECT_TRUE(std::isinf(fresh.speedFactor()));

    TranscriptionTimings t;
    t.fullPipeline = 10;
    t.inputAudioSeconds = 20;
    t.totalDecodingLoops = 150;
    EXPECT_EQ(t.realTimeFactor(), 0.5);
    EXPECT_EQ(t.speedFactor(), 2);
    t.fullPipeline = 3;
    EXPECT_EQ(t.tokensPerSecond(), 50);
}

TEST(TranscriptionTimingsTest, InitializerTakesFieldsFourToThirtyFour) {
    TranscriptionTimings t({.modelLoading = 2, .decodingTimestampAlignment = 1.5, .fullPipeline = 9});
    EXPECT_EQ(t.decodingWordTimestamps, 1.5);
    EXPECT_EQ(t.modelLoading, 2);
    EXPECT_EQ(t.fullPipeline, 9);
    EXPECT_EQ(t.pipelineStart, std::numeric_limits<double>::max());
    EXPECT_EQ(t.inputAudioSeconds, 0.001);
}

TEST(TranscriptionTimingsTest, JsonRoundTrip) {
    TranscriptionTimings fresh;
    TranscriptionTimings busy;
    double v = 0.125;
    for (const auto& field : TranscriptionTimings::fields()) busy.*field.member = (v *= 1.5);
    busy.pipelineStart = 787237482.123456;
    busy.totalDecodingWindows = 3;

    for (const auto& original : {fresh, busy}) {
        OrderedJson j = original;
        ASSERT_EQ(j.size(), 34u);
        size_t i = 0;
        for (auto it = j.begin(); it != j.end(); ++it, ++i) {
            EXPECT_EQ(it.key(), TranscriptionTimings::fields()[i].name);
        }
        auto back = OrderedJson::parse(dumpJson(j)).get<TranscriptionTimings>();
        for (const auto& field : TranscriptionTimings::fields()) {
            EXPECT_EQ(back.*field.member, original.*field.member) << field.name;
        }
    }
    EXPECT_EQ(dumpJson(OrderedJson(fresh)).substr(0, 82),
              R"({"pipelineStart":1.7976931348623157e+308,"firstTokenTime":1.7976931348623157e+308,)");

    OrderedJson missing = fresh;
    missing.erase("fullPipeline");
    EXPECT_THROW((void)missing.get<TranscriptionTimings>(), nlohmann::json::exception);
    OrderedJson wrong = fresh;
    wrong["logmels"] = "1";
    EXPECT_THROW((void)wrong.get<TranscriptionTimings>(), nlohmann::json::exception);
    OrderedJson extra = fresh;
    extra["somethingElse"] = 1;
    EXPECT_NO_THROW((void)extra.get<TranscriptionTimings>());

    // A non-finite value keeps the document valid and reads back as NaN.
    TranscriptionTimings odd;
    odd.fullPipeline = std::numeric_limits<double>::infinity();
    auto text = dumpJson(OrderedJson(odd));
    EXPECT_NE(text.find(R"("fullPipeline":null)"), std::string::npos);
    EXPECT_TRUE(std::isnan(OrderedJson::parse(text).get<TranscriptionTimings>().fullPipeline));
}
