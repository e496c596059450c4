/*
 * Checks both directions of the transcription exchange: a request becomes a JSON body with the
 * audio in base64, and an HTTP status or an event stream becomes one outcome. The event reader
 * takes one line at a time and keeps the current event name and the data collected so far, so the
 * order of lines matters. It answers as soon as a line decides the matter; end() gives the verdict
 * for a stream that stopped before that. Outcomes say what the caller does next: take the
 * segments, renew the token, retry, skip the chunk or stop.
 */
#include "MurmeloCore/Cloud/TranscribeWire.h"
#include "support/TranscribeOutcomePrinter.h"

#include <gtest/gtest.h>

using namespace murmelo;
using json = nlohmann::json;
using W = TranscribeWire;

namespace {

// The outcome of feeding the lines in order, or nothing when none decided.
std::optional<W::Outcome> read(const std::vector<std::string>& lines, size_t* used = nullptr) {
    W::EventReader reader;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto outcome = reader.feed(lines[i])) {
            // Set only when a line decides, as the number of lines consumed, so tests can tell
            // that the reader did not wait for more.
            if (used) *used = i + 1;
            return outcome;
        }
    }
    return std::nullopt;
}

} // namespace

TEST(TranscribeWire, StatusMapping) {
    struct Case {
        long status;
        std::string code;
        std::optional<std::string> scope;
        W::Outcome expected;
    };
    // 401 comes before any code, and a known code comes before the status: "disabled" stops even a
    // 500, which might otherwise look temporary. Without a code the status decides, and the detail
    // becomes "http-" with the number.
    const std::vector<Case> cases = {
        {401, "disabled", std::nullopt, W::Auth{}},
        {404, "", std::nullopt, W::Stop{ErrorCode::cloudUnavailable, "http-404"}},
        {503, "busy", std::nullopt, W::Retry{"busy"}},
        {408, "", std::nullopt, W::Retry{"http-408"}},
        {204, "", std::nullopt, W::Stop{ErrorCode::failed, "http-204"}},
        {429, "", "global", W::Stop{ErrorCode::capacity, "rate-limited"}},
        {429, "", std::nullopt, W::Stop{ErrorCode::failed, "http-429"}},
        {400, "rate-limited", "global", W::Stop{ErrorCode::capacity, "rate-limited"}},
        {500, "disabled", std::nullopt, W::Stop{ErrorCode::cloudUnavailable, "disabled"}},
        {0, "", std::nullopt, W::Stop{ErrorCode::failed, "http-0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(W::httpOutcome(c.status, c.code, c.scope), c.expected) << c.status << " " << c.code;
}

TEST(TranscribeWire, ErrorBodyFields) {
    // Reading an error body never fails. A code that is no string, an array or JSON cut off midway
    // all give an empty code and no scope, which leaves the decision to the status.
    EXPECT_EQ(W::errorFields(R"({"code":"busy","scope":"global"})"), std::pair(std::string("busy"), std::optional<std::string>("global")));
    EXPECT_EQ(W::errorFields(R"({"code":5})"), std::pair(std::string(), std::optional<std::string>()));
    EXPECT_EQ(W::errorFields(R"(["code"])"), std::pair(std::string(), std::optional<std::string>()));
    EXPECT_EQ(W::errorFields(R"({"code":"bu)"), std::pair(std::string(), std::optional<std::string>()));
}

TEST(TranscribeWire, DoneAfterItsEventLineDecidesAtOnce) {
    size_t used = 0;
    auto outcome = read({": keep-alive", "event: done", ": keep-alive",
                         R"(data: {"segments":[{"start":0.5,"end":1.5,"text":" hi "}],"lang":"en","truncatedAt":9})",
                         "event: error", R"(data: {"code":"x"})"},
                        &used);
    ASSERT_TRUE(outcome);
    // The fourth line completes the object, so the reader answers without waiting for a blank line
    // and never sees the error event. The comment lines between name and data do not separate
    // them.
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(*outcome, W::Outcome(W::Ok{{{0.5, 1.5, " hi "}}, "en", 9.0}));
}

TEST(TranscribeWire, DataBeforeItsEventNameIsAMessageAndDiscarded) {
    W::EventReader reader;
    EXPECT_FALSE(reader.feed(R"(data: {"segments":[]})"));
    EXPECT_FALSE(reader.feed("event: done"));
    // The early data is not kept for the later name, so "done" arrives with nothing to read and
    // the stream counts as broken off, which is worth a retry.
    EXPECT_EQ(reader.end(), W::Outcome(W::Retry{"upstream"}));
}

TEST(TranscribeWire, ObjectSplitOverDataLinesIsHandledOnce) {
    size_t used = 0;
    // A tab after the colon is accepted like a space. The first data line alone is not valid JSON
    // and only waits for the next.
    auto outcome = read({"event:\tdone", R"(data: {"segments": [{"start":0,)", R"(data: "end":1,"text":"a"}]})"}, &used);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(std::get<W::Ok>(*outcome).segments.size(), 1u);
}

TEST(TranscribeWire, DoneFields) {
    auto ok = [](const std::string& data) { return std::get<W::Ok>(*read({"event: done", "data: " + data})); };
    EXPECT_TRUE(ok("{}").segments.empty());
    // An item that is no object voids the whole list, whereas an object without its text, as in
    // the next case, is left out alone.
    EXPECT_TRUE(ok(R"({"segments":[{"start":0,"end":1,"text":"a"},3]})").segments.empty());
    auto kept = ok(R"({"segments":[{"start":0,"end":1,"text":"a"},{"start":1,"end":2},{"start":2,"end":3,"text":"c"}]})");
    EXPECT_EQ(kept.segments, (std::vector<W::Segment>{{0, 1, "a"}, {2, 3, "c"}}));
    // An empty language and a number sent as a string are treated as absent; neither turns the
    // result into a failure.
    auto blank = ok(R"({"lang":"","truncatedAt":"12"})");
    EXPECT_FALSE(blank.lang);
    EXPECT_FALSE(blank.truncatedAt);
}

TEST(TranscribeWire, ErrorEvents) {
    auto error = [](const std::string& data) { return *read({"event: error", "data: " + data}); };
    // A blocked chunk is skipped so that the others can go on.
    EXPECT_EQ(error(R"({"code":"blocked","retryable":false})"), W::Outcome(W::Skip{}));
    EXPECT_EQ(error(R"({"retryable":false})"), W::Outcome(W::Stop{ErrorCode::capacity, "upstream"}));
    // "parse" is retried although the event says it is not retryable. In the next case the flag is
    // missing, which counts as retryable.
    EXPECT_EQ(error(R"({"code":"parse","retryable":false})"), W::Outcome(W::Retry{"parse"}));
    EXPECT_EQ(error(R"({"code":"x"})"), W::Outcome(W::Retry{"x"}));
    EXPECT_EQ(error(R"({"code":"capacity","retryable":false,"scope":"global"})"), W::Outcome(W::Stop{ErrorCode::capacity, "capacity"}));
}

TEST(TranscribeWire, ProtocolBreachesFailTheRequest) {
    // A named event nobody knows.
    auto unknown = read({"event: progress", R"(data: {"p":1})"});
    ASSERT_TRUE(unknown);
    // Data with no event name is ignored, but data under an unknown name ends the request.
    EXPECT_EQ(std::get<W::Stop>(*unknown).code, ErrorCode::failed);
    // A line over the bound, and data that never becomes an object.
    auto longLine = read({"event: done", "data: " + std::string(W::maxLine, 'x')});
    ASSERT_TRUE(longLine);
    EXPECT_EQ(std::get<W::Stop>(*longLine).code, ErrorCode::failed);
    W::EventReader reader;
    std::optional<W::Outcome> outcome;
    // Each line is about a tenth of the line bound and passes alone; the total of the collected
    // data has to trip. The limit of 100 rounds, about ten times the bound, lets the test end if
    // it never does.
    for (int i = 0; i < 100 && !outcome; ++i) outcome = reader.feed("data: [" + std::string(W::maxLine / 10, '1'));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<W::Stop>(*outcome).code, ErrorCode::failed);
}

TEST(TranscribeWire, Body) {
    W::Request request;
    request.job = "j";
    request.chunk = 7;
    request.videoKey = "mac-app|a|k";
    request.durationSec = 12.5;
    request.topic = "";
    request.ogg = {'O', 'g', 'g', 'S'};
    json body = W::body(request, "dev");
    // An unset language hint is sent as an explicit null, while an empty topic and an unset
    // context are left out of the body.
    EXPECT_EQ(body, json::parse(R"({"job":"j","chunk":7,"videoKey":"mac-app|a|k","deviceId":"dev","durationSec":12.5,
        "langHint":null,"audio":{"mime":"audio/ogg","data":"T2dnUw=="}})"));
    request.langHint = "de";
    request.context = "before";
    request.topic = "Live audio: X";
    body = W::body(request, "dev");
    EXPECT_EQ(body["langHint"], "de");
    EXPECT_EQ(body["context"], "before");
    EXPECT_EQ(body["topic"], "Live audio: X");
    EXPECT_EQ(W::base64({'a'}), "YQ==");
    EXPECT_EQ(W::base64({'a', 'b'}), "YWI=");
    EXPECT_EQ(W::base64({}), "");
}

TEST(TranscribeWire, TrimBlanks) {
    // The literal is split before "done" because the hex escape would otherwise take in the d.
    // No-break and ideographic spaces count as blanks.
    EXPECT_EQ(W::trimBlanks("\t \xC2\xA0" "done\xE3\x80\x80 "), "done");
    // A line break is not a blank here, unlike in trimJS of the dash cleanup.
    EXPECT_EQ(W::trimBlanks("\ndone"), "\ndone");
}
