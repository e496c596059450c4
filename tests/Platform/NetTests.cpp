/*
 * Runs the HTTP client against a small server on the loopback interface, whose handler scripts
 * each answer and whose record of requests shows what was really sent. fetch gathers a bounded
 * body, while send passes the head and then the data to a ResponseHandler as they arrive. Failures
 * come back as exceptions, mostly a NetError whose kind the tests compare. The line splitter is
 * tested alone and then behind a streamed answer, and the network monitor has one test of its own.
 */
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Net/Http.h"
#include "Platform/Net/NetworkMonitor.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace platform::net;
using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;

namespace {

// Comparing the whole set of names catches an unwanted extra header as well as a missing one, and
// the order on the wire does not matter.
std::set<std::string> headerNames(const HttpRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) names.insert(name);
    return names;
}

TEST(Net, SendsExactlyTheRequestsHeadersAndBody) {
    LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{200, {}, "ok", {}}; });
    Request request;
    request.method = "POST";
    request.url = server.baseUrl() + "/auth/v1/signup";
    request.headers = {{"content-type", "application/json"}, {"apikey", "k"}, {"x-client-info", "murmelo-mac/dev"}};
    request.body = "{\"data\":{}}";
    auto response = fetch(request, 100);
    EXPECT_EQ(response.head.status, 200);
    EXPECT_EQ(response.body, "ok");

    // A GET that names no header: no default Accept or anything else beyond Host.
    Request plain;
    plain.url = server.baseUrl() + "/x?a=1";
    fetch(plain, 100);

    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/auth/v1/signup");
    // Besides the three headers set above, just host and content-length may appear; a default
    // accept or user-agent would break the equality.
    EXPECT_EQ(headerNames(received[0]),
              (std::set<std::string>{"host", "content-length", "content-type", "apikey", "x-client-info"}));
    EXPECT_EQ(received[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(received[0].body, "{\"data\":{}}");
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].target, "/x?a=1");
    EXPECT_EQ(headerNames(received[1]), std::set<std::string>{"host"});
}

TEST(Net, OnlyHttpsOrLoopbackHttpIsAllowed) {
    for (const char* url : {"https://example.org/x", "http://127.0.0.1:9/x", "http://localhost/x", "http://[::1]:80/"}) {
        EXPECT_TRUE(isAllowedUrl(url)) << url;
    }
    for (const char* url : {"http://example.org/x", "ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", "",
                            "http://127.0.0.1.example.org/", "http://128.0.0.1/"}) {
        EXPECT_FALSE(isAllowedUrl(url)) << url;
        Request request;
        request.url = url;
        try {
            // fetch has to refuse the address itself, without the caller asking isAllowedUrl
            // first.
            fetch(request, 10);
            ADD_FAILURE() << "sent to " << url;
        } catch (const NetError& error) {
            EXPECT_EQ(error.kind(), NetError::Kind::invalidUrl);
        }
    }
}

TEST(Net, RedirectsKeepTheTokenOnlyOnTheSameOriginAndNeverLeaveForPlainHttp) {
    // Holds the server's port, which is known only once the server exists. The handler therefore
    // captures it by reference, and it must be filled in before the first request.
    std::string base;
    LoopbackHttpServer server([&](const HttpRequest& request) -> HttpResponse {
        if (request.path == "/same") return {302, {{"Location", "/final"}}, "moved", {}};
        // Leads back to this same server under the name localhost, so the redirected request is
        // recorded here and its headers can be examined.
        if (request.path == "/other") return {307, {{"Location", "http://localhost:" + base + "/final"}}, "", {}};
        if (request.path == "/outside") return {302, {{"Location", "http://example.org/final"}}, "", {}};
        if (request.path == "/loop") return {302, {{"Location", "/loop"}}, "", {}};
        return {200, {}, "final:" + request.method, {}};
    });
    base = std::to_string(server.port());
    auto get = [&](const std::string& path, const std::string& method = "GET") {
        Request request;
        request.method = method;
        request.url = server.baseUrl() + path;
        request.headers = {{"authorization", "Bearer secret"}};
        if (method == "POST") request.body = "{}";
        return fetch(request, 100);
    };
    EXPECT_EQ(get("/same").body, "final:GET");
    EXPECT_EQ(get("/same", "POST").body, "final:GET"); // 302 turns a POST into a GET
    EXPECT_EQ(get("/other", "POST").body, "final:POST"); // 307 keeps it
    auto received = server.requests();
    // Each call leaves two requests, the redirect and its target, so three calls make six. Index 1
    // is the /final of the first call and index 5 the /final reached through the 307.
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(received[1].headers.count("authorization"), 1u); // same origin
    EXPECT_EQ(received[5].headers.count("authorization"), 0u); // localhost is another origin
    // Keeping the method on a 307 means the body has to be sent again too.
    EXPECT_EQ(received[5].body, "{}");

    try {
        get("/outside");
        ADD_FAILURE() << "followed to plain http";
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind(), NetError::Kind::invalidUrl);
    }
    try {
        get("/loop");
        ADD_FAILURE() << "no error";
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind(), NetError::Kind::transport);
        // A redirect loop shares the transport kind with connection failures, so the message is
        // what tells them apart.
        EXPECT_NE(std::string(error.what()).find("too many redirects"), std::string::npos);
    }
}

TEST(Net, BoundsTimeOutsStallsAndStops) {
    LoopbackHttpServer server([](const HttpRequest& request) -> HttpResponse {
        HttpResponse response;
        if (request.path == "/big") response.body = std::string(5000, 'x');
        if (request.path == "/endless") {
            // Returning true asks for another piece, so this body has no end and the client's own
            // limit must stop the transfer.
            response.stream = [](std::string& piece) {
                piece.assign(65536, 'e');
                return true;
            };
        }
        if (request.path == "/slow") response.delay = std::chrono::milliseconds(1500);
        if (request.path == "/drip") {
            // The announced 1000 bytes just fit the default bound of kindOf, so the size check
            // passes and the slow pace is what ends the transfer. One byte each 300 ms is about 3
            // bytes a second, far below the 100 demanded over one second.
            response.headers = {{"Content-Length", "1000"}};
            response.stream = [](std::string& piece) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                piece = "d";
                return true;
            };
        }
        return response;
    });
    // Runs one request and returns the kind of its NetError. When nothing is thrown it records a
    // failure and returns invalidUrl, a kind that no caller here expects, so the comparison fails
    // as well.
    auto kindOf = [&](const std::string& path, auto configure, size_t maxBody = 1000) {
        Request request;
        request.url = server.baseUrl() + path;
        configure(request);
        try {
            fetch(request, maxBody);
        } catch (const NetError& error) {
            return error.kind();
        }
        ADD_FAILURE() << path << " gave no error";
        return NetError::Kind::invalidUrl;
    };
    auto none = [](Request&) {};
    EXPECT_EQ(kindOf("/big", none), NetError::Kind::tooLarge);      // announced length over the bound
    EXPECT_EQ(kindOf("/endless", none), NetError::Kind::tooLarge);  // no length, never ends
    // The server holds its answer for 1500 ms, five times the limit set here.
    EXPECT_EQ(kindOf("/slow", [](Request& r) { r.timeout = std::chrono::milliseconds(300); }), NetError::Kind::timedOut);
    EXPECT_EQ(kindOf("/drip", [](Request& r) {
                  r.lowSpeedBytes = 100;
                  r.lowSpeedTime = std::chrono::seconds(1);
              }),
              NetError::Kind::timedOut);

    std::stop_source stop;
    // fetch blocks this thread, so the stop has to come from another one, 200 ms later, while the
    // slow body is still being received.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    Request request;
    request.url = server.baseUrl() + "/drip";
    EXPECT_THROW(fetch(request, 1000, stop.get_token()), platform::dispatch::CancellationError);
    // A std::thread that is still joinable when destroyed ends the program. EXPECT_THROW records a
    // failure without leaving the test, so this join is reached either way.
    stopper.join();

    // Nobody listening.
    std::string closed;
    {
        // The server lives only inside this block; afterwards its address is well formed but the
        // port has no listener.
        LoopbackHttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
        closed = gone.baseUrl();
    }
    request.url = closed + "/";
    try {
        fetch(request, 10);
        ADD_FAILURE();
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind(), NetError::Kind::transport);
    }
}

TEST(Net, HandlerErrorsStopTheTransferAndComeBackAsThrown) {
    LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{200, {}, std::string(100000, 'x'), {}}; });
    // Keeps the status from the head and then throws on the first data, which shows that the head
    // is delivered before the body.
    struct Failing : ResponseHandler {
        void head(const ResponseHead& head) override { status = head.status; }
        void data(std::string_view) override { throw std::runtime_error("handler stops"); }
        long status = 0;
    } handler;
    Request request;
    request.url = server.baseUrl() + "/";
    try {
        send(request, handler);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        // The text is compared as well as the type, so an error of the client's own that also
        // derives from runtime_error would not pass.
        EXPECT_STREQ(error.what(), "handler stops");
    }
    EXPECT_EQ(handler.status, 200);
}

TEST(Net, LineSplitterTakesEveryLineEnding) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        {{"a\rb\r"}, {"a", "b"}},
        {{"a\r", "\nb"}, {"a", "b"}}, // CR LF split across chunks is one ending
        {{"data: {\"x\"", ":1}\n\n"}, {"data: {\"x\":1}", ""}},
        {{"\n\r\n\r"}, {"", "", ""}},
        {{"tail"}, {"tail"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
        for (const auto& chunk : c.chunks) splitter.feed(chunk);
        // Hands over a last line that has no ending, such as "tail", but must not invent an empty
        // one. In "\n\r\n\r" the endings are LF, CR LF and CR, giving three empty lines and
        // nothing more here.
        splitter.finish();
        EXPECT_EQ(lines, c.lines) << c.chunks[0];
    }
    LineSplitter bounded([](std::string_view) {}, 8);
    // Exactly eight bytes fit the bound, and the line ending starts the count again. The ninth
    // byte of the next line throws although no ending has arrived, so an endless line cannot grow
    // the buffer without limit.
    bounded.feed("12345678\n");
    EXPECT_THROW(bounded.feed("123456789"), NetError);
}

} // namespace

namespace {

TEST(NetworkMonitor, TheDesktopMonitorReportsOnceStarted) {
    std::promise<bool> first;
    std::atomic<bool> reported{false};
    auto monitor = platform::net::makeSystemNetworkMonitor();
    monitor->start([&](bool available) {
        // The monitor may report again on a later change, and a second set_value on the same
        // promise would throw. exchange returns the old value, so only the first report gets
        // through.
        if (!reported.exchange(true)) first.set_value(available);
    });
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Whether the machine is online is not the test's business; it is enough that a report
    // arrived.
    static_cast<void>(future.get());
    monitor.reset(); // stops its thread; no report after this
}

} // namespace

namespace {

// Event streams: each line reaches the caller while the answer is still open.
TEST(Net, StreamedLinesArriveBeforeTheAnswerEnds) {
    // Fulfilled by the client on its first line and awaited by the server before it sends the
    // rest. A client that held lines back until the end would leave the server waiting its full
    // ten seconds.
    std::promise<void> firstSeen;
    auto seen = firstSeen.get_future().share();
    auto streamed = std::make_shared<std::atomic<bool>>(false);
    LoopbackHttpServer server([seen, streamed](const HttpRequest&) {
        HttpResponse response;
        response.headers = {{"Content-Type", "text/event-stream"}};
        // Held through a shared pointer because a lambda that is not mutable cannot change its own
        // captured int, and so that copies of the stream function share one count.
        auto step = std::make_shared<int>(0);
        response.stream = [seen, step, streamed](std::string& piece) {
            if ((*step)++ == 0) {
                piece = "event: progress\r\n";
                return true;
            }
            // Goes on only once the client has handled the first line (or gives up after a while).
            *streamed = seen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            piece = "data: {\"done\":true}\n\n";
            return false;
        };
        return response;
    });
    struct Lines : ResponseHandler {
        // The splitter's callback captures this, so the handler must stay where it was built. It
        // fulfils the promise at size 1 alone, since a second set_value would throw.
        Lines(std::promise<void>& firstSeen) : splitter([this, &firstSeen](std::string_view line) {
              lines.emplace_back(line);
              if (lines.size() == 1) firstSeen.set_value();
          }) {}
        void head(const ResponseHead& head) override { type = head.header("content-type").value_or(""); }
        void data(std::string_view bytes) override { splitter.feed(bytes); }
        LineSplitter splitter;
        std::vector<std::string> lines;
        std::string type;
    } handler(firstSeen);
    Request request;
    request.url = server.baseUrl() + "/functions/v1/transcribe";
    send(request, handler);
    handler.splitter.finish();
    // False here means the wait ran out: the lines may all be correct and yet have come too late.
    EXPECT_TRUE(*streamed); // the first line was handled while the server still held the rest
    EXPECT_EQ(handler.type, "text/event-stream");
    EXPECT_EQ(handler.lines, (std::vector<std::string>{"event: progress", "data: {\"done\":true}", ""}));
}

} // namespace
