#pragma once
// A small HTTP/1.1 server for tests: one thread, a listening socket on 127.0.0.1 with a port the
// system picks, one request per connection ("Connection: close"). The handler runs on the server
// thread; requests() may be read from any thread. The destructor stops the thread and joins it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequest {
    std::string method;
    std::string target;                         // as sent, still percent-encoded
    std::string path;                           // target without the query, percent-decoded
    std::string query;                          // after "?", still encoded
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpResponse {
    HttpResponse(int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
                 std::optional<size_t> cutAfter = std::nullopt)
        : status(status), headers(std::move(headers)), body(std::move(body)), cutAfter(cutAfter) {}

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Announce the full body's length but close the connection after this many bytes.
    std::optional<size_t> cutAfter;
    // Waited before anything is sent (a slow server).
    std::chrono::milliseconds delay{0};
    // Instead of body: called for each next piece to send until it returns false or the client has
    // gone (misbehaving servers: endless or dripping bodies). The server thread serves nothing else
    // meanwhile.
    std::function<bool(std::string& piece)> stream;
};
// A Content-Length header in headers is sent as it stands, in place of the body's real length; a
// streamed body announces none unless headers give one.

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>"
    std::vector<HttpRequest> requests() const;
    void clearRequests();

    static std::string percentDecode(const std::string& text);

private:
    void run();
    void serve(int client);

    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

} // namespace testsupport
