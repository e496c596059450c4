/*
 * Checks the transcribe call on two levels. `send` makes one request to the loopback server and
 * turns the status, error body or event stream into an outcome; `call` gets a token, sends, and
 * tries again when the outcome allows it. The last test hands `call` its token, send and pause as
 * functions, so the order of tries, the forced renewals and the pauses can be compared without a
 * server and without waiting.
 */
#include "Murmelo/Cloud/TranscribeClient.h"
#include "MurmeloCore/Shared/SessionError.h"
#include "support/CloudFixture.h"
#include "support/TranscribeOutcomePrinter.h"

#include <gtest/gtest.h>

using namespace murmelo;
using namespace std::chrono_literals;
using testsupport::HttpResponse;
using testsupport::LoopbackBackend;
using W = TranscribeWire;
using json = nlohmann::json;

namespace {

W::Request request() {
    W::Request r;
    r.job = "job-1";
    r.chunk = 3;
    r.videoKey = "mac-app|org.example|key";
    r.durationSec = 12;
    // Three bytes are short enough to check by hand: 1, 2, 3 in Base64 is "AQID", the text
    // expected in the body.
    r.ogg = {1, 2, 3};
    return r;
}

class TranscribeClientTest : public ::testing::Test {
protected:
    // Sets the reply for this target anew on each call, so the cases of one test do not mix. The
    // token is simply passed in, since fetching and renewing it belong to `call`.
    W::Outcome send(HttpResponse answer) {
        cloud.server.answer("POST", LoopbackBackend::transcribeTarget, [answer](const auto&) { return answer; });
        return TranscribeClient::send(request(), "tok", *cloud.backend);
    }
    testsupport::CloudFixture cloud;
};

} // namespace

TEST_F(TranscribeClientTest, SendsTheRequestAndReadsTheStream) {
    auto outcome = send(LoopbackBackend::done(R"([{"start":0.5,"end":2,"text":"hello"}])", "en"));
    EXPECT_EQ(outcome, W::Outcome(W::Ok{{{0.5, 2, "hello"}}, "en", std::nullopt}));
    auto sent = cloud.server.requestsTo(LoopbackBackend::transcribeTarget);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers["authorization"], "Bearer tok");
    EXPECT_EQ(sent[0].headers["apikey"], "anon-key");
    EXPECT_EQ(sent[0].headers["x-client-info"], "murmelo-mac/1.4.2");
    EXPECT_EQ(sent[0].headers["content-type"], "application/json");
    EXPECT_EQ(sent[0].headers.count("accept"), 0u);
    auto body = json::parse(sent[0].body);
    EXPECT_EQ(body["deviceId"], cloud.backend->deviceId());
    EXPECT_EQ(body["audio"]["data"], "AQID");
    EXPECT_EQ(body["chunk"], 3);
}

TEST_F(TranscribeClientTest, ErrorAnswersAndBrokenStreams) {
    struct Case {
        const char* what;
        HttpResponse answer;
        W::Outcome expected;
    };
    HttpResponse cut = LoopbackBackend::events({"event: done", R"(data: {"segments":[]})"});
    cut.cutAfter = 14; // in the middle of the event
    HttpResponse endless(200);
    // Each piece adds more than 64 KiB without a line break, so the line never ends. The reader
    // has to give up at its limit; otherwise it would collect data without bound.
    endless.stream = [](std::string& piece) {
        piece = "data: [" + std::string(64 * 1024, '1');
        return true;
    };
    // The padding of 20000 characters takes this body over the bound, so its code "busy" goes
    // unused and the status speaks instead, as "http-503".
    HttpResponse longError = LoopbackBackend::json(503, R"({"code":"busy","pad":")" + std::string(20000, 'x') + "\"}");
    // Auth calls for a new token, Retry allows another try and Stop ends the call. A 401 gives
    // Auth whatever code its body holds, here "disabled". The short 503 passes its code on as the
    // reason, while a 404 without a body gets one made from the status. An event of an unknown
    // kind stops the call, but a stream that merely lacks its result may be tried again.
    const std::vector<Case> cases = {
        {"401", LoopbackBackend::json(401, R"({"code":"disabled"})"), W::Auth{}},
        {"503 busy", LoopbackBackend::json(503, R"({"code":"busy"})"), W::Retry{"busy"}},
        {"404 empty", HttpResponse(404), W::Stop{ErrorCode::cloudUnavailable, "http-404"}},
        {"error body over the bound: no code", longError, W::Retry{"http-503"}},
        {"stream without result", LoopbackBackend::events({": hi", "event: done"}), W::Retry{"upstream"}},
        {"stream cut in an event", cut, W::Retry{"network"}},
        {"unknown event", LoopbackBackend::events({"event: surprise", "data: {}"}), W::Stop{ErrorCode::failed, "unknown event surprise"}},
        {"megabyte line", endless, W::Stop{ErrorCode::failed, "answer line too long"}},
    };
    for (const auto& c : cases) {
        cloud.server.clearRequests();
        EXPECT_EQ(send(c.answer), c.expected) << c.what;
    }
}

TEST_F(TranscribeClientTest, NotConfiguredSendsNothing) {
    testsupport::MemoryDefaults defaults;
    platform::keychain::MemorySecretStore keychain;
    // Without a configuration both entry points answer Stop, not Retry, so a caller does not keep
    // trying.
    Backend bare(json::object(), defaults, keychain);
    EXPECT_EQ(TranscribeClient::send(request(), "tok", bare), W::Outcome(W::Stop{ErrorCode::cloudUnavailable, "not configured"}));
    EXPECT_EQ(TranscribeClient::call(request(), bare), W::Outcome(W::Stop{ErrorCode::cloudUnavailable, "not configured"}));
}

TEST_F(TranscribeClientTest, CallRenewsARefusedTokenOnceAgainstTheBackend) {
    cloud.server.on("POST", LoopbackBackend::transcribeTarget, LoopbackBackend::json(401, "{}"));
    cloud.server.on("POST", LoopbackBackend::transcribeTarget, LoopbackBackend::done("[]"));
    EXPECT_TRUE(std::holds_alternative<W::Ok>(TranscribeClient::call(request(), *cloud.backend)));
    auto sent = cloud.server.requestsTo(LoopbackBackend::transcribeTarget);
    ASSERT_EQ(sent.size(), 2u);
    // The changed token shows that the refusal led to a renewal and not to a resend with the old
    // one.
    EXPECT_EQ(sent[0].headers["authorization"], "Bearer access-1");
    EXPECT_EQ(sent[1].headers["authorization"], "Bearer access-2");
}

// The retry loop with scripted tokens and answers; the pauses are recorded, not waited.
TEST(TranscribeCall, RetriesAndPauses) {
    using Token = std::function<std::string(bool)>;
    // Each row is a script: `answers` holds one entry for each try, and the fields after it say
    // how the loop must end, pause and ask for tokens.
    struct Case {
        const char* what;
        std::vector<std::optional<W::Outcome>> answers; // nothing: the token fails for network reasons
        W::Outcome expected;
        std::vector<int> pauses;
        std::vector<bool> fresh; // the force flag of each token request
        Token token = {};
    };
    const W::Outcome ok = W::Ok{};
    // Pauses grow with the number of the try: 1500 ms times it after a failed send, 2000 ms times
    // it after a failed token. Both share one counter, so "token fails, two retries" gives 2000,
    // then 2 x 1500 = 3000, then 3 x 1500 = 4500. A first Auth is not counted and adds no pause,
    // so the retry after it still waits 1500. The third failure records its pause too, before the
    // call returns.
    const std::vector<Case> cases = {
        {"ok at once", {ok}, ok, {}, {false}},
        {"retry retry ok", {W::Retry{"a"}, W::Retry{"b"}, ok}, ok, {1500, 3000}, {false, false, false}},
        {"three retries", {W::Retry{"a"}, W::Retry{"b"}, W::Retry{"c"}}, W::Retry{"c"}, {1500, 3000, 4500}, {false, false, false}},
        {"auth ok", {W::Auth{}, ok}, ok, {}, {false, true}},
        {"auth auth", {W::Auth{}, W::Auth{}}, W::Auth{}, {}, {false, true}},
        {"auth retry ok", {W::Auth{}, W::Retry{"x"}, ok}, ok, {1500}, {false, true, true}},
        {"token fails thrice", {std::nullopt, std::nullopt, std::nullopt}, W::Retry{"network"}, {2000, 4000, 6000}, {false, false, false}},
        {"token fails, two retries", {std::nullopt, W::Retry{"r1"}, W::Retry{"r2"}}, W::Retry{"r2"}, {2000, 3000, 4500}, {false, false, false}},
        {"skip and stop pass", {W::Skip{}}, W::Skip{}, {}, {false}},
    };
    for (const auto& c : cases) {
        size_t next = 0;
        std::vector<int> pauses;
        std::vector<bool> fresh;
        TranscribeClient::Parts parts;
        parts.token = [&](bool force) -> std::string {
            // Once an Auth has come, later tokens are forced as well, as in "auth retry ok" with
            // false, true, true. A plain retry leaves the flag false.
            fresh.push_back(force);
            // An empty entry is used up here, because the throw keeps this try from reaching send.
            // Otherwise `next` stays where it is and send takes the entry.
            if (!c.answers.at(next)) {
                ++next;
                throw SessionError(ErrorCode::network, "down");
            }
            return "t";
        };
        // `at` throws if the loop makes more tries than the row has answers; the check of `next`
        // below catches too few.
        parts.send = [&](const W::Request&, const std::string&) { return *c.answers.at(next++); };
        parts.pause = [&](std::chrono::milliseconds delay) { pauses.push_back(int(delay.count())); };
        EXPECT_EQ(TranscribeClient::call(request(), parts), c.expected) << c.what;
        EXPECT_EQ(pauses, c.pauses) << c.what;
        EXPECT_EQ(fresh, c.fresh) << c.what;
        EXPECT_EQ(next, c.answers.size()) << c.what;
    }

    // A sign-in refusal that is no network problem ends the call at once.
    TranscribeClient::Parts parts;
    int pauses = 0;
    // The code in the exception decides. A network error is retried, as in the table, while these
    // two become a Stop with the same code. Without a detail the reason is "auth"; a given one
    // such as "auth 403" is kept.
    parts.token = [](bool) -> std::string { throw SessionError(ErrorCode::cloudUnavailable); };
    // This send would succeed, so a Stop can only have come from the token.
    parts.send = [](const W::Request&, const std::string&) -> W::Outcome { return W::Ok{}; };
    parts.pause = [&](std::chrono::milliseconds) { ++pauses; };
    EXPECT_EQ(TranscribeClient::call(request(), parts), W::Outcome(W::Stop{ErrorCode::cloudUnavailable, "auth"}));
    parts.token = [](bool) -> std::string { throw SessionError(ErrorCode::failed, "auth 403"); };
    EXPECT_EQ(TranscribeClient::call(request(), parts), W::Outcome(W::Stop{ErrorCode::failed, "auth 403"}));
    EXPECT_EQ(pauses, 0);
}
