/*
 * Sends summarize requests to a loopback server and checks what the page gets back: notes, or one
 * failure code. Replies are either queued with `on` and used in turn, or set with `answer` to
 * serve repeated requests alike. The tests follow a stream into notes, then token renewal and
 * retries, the mapping of failures, cancelling, and a backend that is not configured or cannot be
 * reached.
 */
#include "Murmelo/Cloud/NotesClient.h"
#include "support/CloudFixture.h"

#include <gtest/gtest.h>

#include <future>

using namespace murmelo;
using json = nlohmann::json;
using testsupport::HttpResponse;
using testsupport::LoopbackBackend;
using F = NotesWire::Failure;

namespace {

// Holds values that have to be tidied: the gist has outer and doubled spaces and is expected back
// as "The call", and the action's time is text, expected back as -1.
const char* kSummary = R"({"gist":" The  call ","decisions":[{"text":"ship it","t":61}],
    "actions":[{"who":"me","owner":"","text":"write notes","t":"x"}],"followup":{"subject":"Re","body":"Hi"}})";

// One event whose JSON is spread over two data lines, which the reader must join before parsing.
// The line ": ok" is a stream comment and carries no data. The summary is parsed and dumped again
// because its literal contains a line break, which would end the data line early.
HttpResponse notesStream() {
    return LoopbackBackend::events({": ok", "event: done", "data: {\"summary\":", "data: " + json::parse(kSummary).dump() + ",\"lang\":\"en\"}"});
}

class NotesClientTest : public ::testing::Test {
protected:
    NotesWire::Result run(std::stop_token stop = {}) {
        // The last argument is called for a pause between tries, so `pauses` tells how many there
        // were.
        return NotesClient::run(*NotesWire::request(json{{"transcript", "[0:01] hello"}, {"title", "Sync"}}, "en"), "mac-app|x|k",
                                *fixture.backend, stop, [this] { ++pauses; });
    }
    // Folds both kinds of result into one string, so that a table can compare them: "notes" for
    // success, otherwise the failure's raw code.
    std::string code(const NotesWire::Result& result) {
        return std::holds_alternative<CallNotes>(result) ? "notes" : std::string(NotesWire::rawValue(std::get<F>(result)));
    }
    std::vector<testsupport::HttpRequest> sent() { return fixture.server.requestsTo(LoopbackBackend::summarizeTarget); }

    testsupport::CloudFixture fixture;
    int pauses = 0;
};

} // namespace

TEST_F(NotesClientTest, AStreamBecomesThePagesNotes) {
    fixture.server.on("POST", LoopbackBackend::summarizeTarget, notesStream());
    auto result = run();
    ASSERT_TRUE(std::holds_alternative<CallNotes>(result));
    // Compared as parsed JSON, so spacing and key order play no part.
    EXPECT_EQ(NotesWire::reply(result, std::nullopt)["notes"], json::parse(R"({"gist":"The call",
        "decisions":[{"text":"ship it","t":61}],"actions":[{"who":"me","owner":"","text":"write notes","t":-1}],
        "followup":{"subject":"Re","body":"Hi"}})"));
    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers["accept"], "text/event-stream");
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer access-1");
    EXPECT_EQ(requests[0].headers["apikey"], "anon-key");
    const auto body = json::parse(requests[0].body);
    EXPECT_EQ(body["videoKey"], "mac-app|x|k");
    EXPECT_EQ(body["deviceId"], fixture.backend->deviceId());
    EXPECT_EQ(body["mode"], "notes");
}

TEST_F(NotesClientTest, RefusedTokenThenServerErrorThenNotes) {
    fixture.server.on("POST", LoopbackBackend::summarizeTarget, LoopbackBackend::json(401, "{}"));
    fixture.server.on("POST", LoopbackBackend::summarizeTarget, LoopbackBackend::json(503, R"({"code":"x"})"));
    fixture.server.on("POST", LoopbackBackend::summarizeTarget, notesStream());
    EXPECT_EQ(code(run()), "notes");
    auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    // Three requests with a single pause mean that one of the two retries goes out at once.
    EXPECT_EQ(pauses, 1);
    // The second and third token requests were both forced renewals.
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer access-1");
    EXPECT_EQ(requests[1].headers["authorization"], "Bearer access-2");
    EXPECT_EQ(requests[2].headers["authorization"], "Bearer access-3");
}

TEST_F(NotesClientTest, FailuresEndAsThePagesCodes) {
    HttpResponse cut = notesStream();
    // The answer breaks off before the event's data is complete, so there is no result to read.
    cut.cutAfter = 30;
    struct Case {
        const char* what;
        HttpResponse answer;
        std::string expected;
        size_t requests;
    };
    // The request counts separate two kinds of failure. A malformed result, a refusal or a busy
    // service ends the run after one request; a cut stream, a stream without a result or an
    // upstream error is tried once more before it becomes "failed".
    const std::vector<Case> cases = {
        {"malformed stream", LoopbackBackend::events({"event: done", "data: {\"summary\": 5}"}), "failed", 1},
        {"cut stream, twice", cut, "failed", 2},
        {"stream without result, twice", LoopbackBackend::events({": ok"}), "failed", 2},
        {"404", HttpResponse(404), "unavailable", 1},
        {"403 blocked-host", LoopbackBackend::json(403, R"({"code":"blocked-host"})"), "unavailable", 1},
        {"429 global", LoopbackBackend::json(429, R"({"scope":"global"})"), "busy", 1},
        {"busy event", LoopbackBackend::events({"event: error", R"(data: {"code":"upstream-busy"})"}), "busy", 1},
        {"upstream event, twice", LoopbackBackend::events({"event: error", R"(data: {"code":"upstream"})"}), "failed", 2},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that the count below is its own. The reply is set with `answer`
        // because some cases ask twice and must get the same thing both times.
        fixture.server.clearRequests();
        fixture.server.answer("POST", LoopbackBackend::summarizeTarget, [answer = c.answer](const auto&) { return answer; });
        EXPECT_EQ(code(run()), c.expected) << c.what;
        EXPECT_EQ(sent().size(), c.requests) << c.what;
    }
}

TEST_F(NotesClientTest, CancellingAnswersCancelled) {
    std::promise<void> arrived;
    HttpResponse slow(200);
    // Yields a comment line every 20 ms and returns true to stay open, so the run is still reading
    // when the stop comes. The promise may be set only once, hence the flag; it is shared so that
    // copies of this callable see the same one.
    slow.stream = [&, once = std::make_shared<bool>(false)](std::string& piece) {
        if (!*once) arrived.set_value();
        *once = true;
        piece = ": waiting\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    };
    fixture.server.on("POST", LoopbackBackend::summarizeTarget, slow);
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] { return run(stop.get_token()); });
    // Stopping after the first piece makes sure that a request is in flight. An earlier stop would
    // only repeat the case below.
    arrived.get_future().wait();
    stop.request_stop();
    EXPECT_EQ(code(result.get()), "cancelled");

    // A token stopped beforehand must give the same code, with no wait to interrupt.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(code(run(already.get_token())), "cancelled");
}

TEST_F(NotesClientTest, OfflineAndUnconfigured) {
    testsupport::MemoryDefaults defaults;
    platform::keychain::MemorySecretStore keychain;
    // An empty configuration names no server, so `ours` is false and a run ends as "unavailable",
    // not as "offline".
    Backend bare(json::object(), defaults, keychain);
    EXPECT_FALSE(NotesClient::ours(bare));
    auto request = *NotesWire::request(json{{"transcript", "x"}}, "en");
    EXPECT_EQ(code(NotesClient::run(request, "k", bare)), "unavailable");

    // A port nobody listens on: retried once, then "offline".
    NotesClient::Server nowhere{"http://127.0.0.1:1/functions/v1/summarize", "k", "d", "c"};
    // `send` is a single try. It returns Retry with the failure to end on, which leaves the repeat
    // to its caller.
    EXPECT_EQ(NotesClient::send(json::object(), "t", nowhere), NotesWire::Outcome(NotesWire::Retry{F::offline}));
}
