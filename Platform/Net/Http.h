#pragma once
// The program's one HTTP client (libcurl): every request to the backend and to the model hub goes
// through here.
//
// Wire form: each request is ephemeral: a fresh handle, no cache, no cookies, no connection reuse
// between calls. The headers sent are exactly the request's own (plus Host and, with a body,
// Content-Length): libcurl's default Accept, Content-Type and Expect are suppressed unless the request
// names them. HTTPS only; plain http is accepted for loopback hosts (localhost, 127.0.0.0/8, ::1),
// which the tests use. Redirects are followed here, hop by hop, under the same rule; an
// "authorization" header is dropped when a redirect leaves the original scheme, host and port.
//
// Thread contract: every call is blocking and runs on the caller's thread; any number may run at
// once. The handler is called on the calling thread; an exception it throws stops the transfer and
// is rethrown by send(). A stop request is honoured within about a second and throws
// platform::dispatch::CancellationError. Header values (tokens, keys) are never logged and never put
// into an error text; URLs are, so a secret never travels in a URL.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

class NetError : public std::runtime_error {
public:
    enum class Kind {
        invalidUrl, // not a URL, or not https (nor http to a loopback host)
        transport,  // no connection, reset, cut body, too many redirects
        timedOut,   // the time-out or the low-speed limit was hit
        tooLarge,   // the body or a line is over the caller's bound
    };
    NetError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order, names as written
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{0};         // the whole exchange; 0: none
    std::chrono::milliseconds connectTimeout{30000};
    // A transfer slower than lowSpeedBytes per second for lowSpeedTime fails as timedOut (0: off).
    long lowSpeedBytes = 0;
    std::chrono::seconds lowSpeedTime{0};
    int maxRedirects = 10;
};

struct ResponseHead {
    long status = 0;
    std::string url;                                          // after redirects
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case, in arrival order
    std::optional<std::string> header(std::string_view lowerName) const; // the last value
    std::optional<int64_t> contentLength() const;                          // absent when not announced
};

class ResponseHandler {
public:
    virtual ~ResponseHandler() = default;
    // Once, before any data (also for an empty body).
    virtual void head(const ResponseHead& head) = 0;
    virtual void data(std::string_view bytes) = 0;
};

// Performs the request, feeding the final response to the handler. Throws NetError,
// CancellationError, or what the handler threw.
void send(const Request& request, ResponseHandler& handler, std::stop_token stop = {});

struct Response {
    ResponseHead head;
    std::string body;
};

// Performs the request and collects the body; a body over maxBody bytes fails as tooLarge without
// reading further.
Response fetch(const Request& request, size_t maxBody, std::stop_token stop = {});

// Splits a byte stream into lines ending at LF, CR LF or CR (the ending is not part of the line).
// A line over maxLine bytes throws NetError tooLarge.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(std::string_view)> onLine, size_t maxLine = 1 << 20)
        : onLine_(std::move(onLine)), maxLine_(maxLine) {}
    void feed(std::string_view bytes);
    // The last line when the stream ended without a line ending.
    void finish();

private:
    std::function<void(std::string_view)> onLine_;
    size_t maxLine_;
    std::string pending_;
    bool afterCR_ = false;
};

// A URL that send() accepts: https, or http to a loopback host.
bool isAllowedUrl(const std::string& url);

} // namespace platform::net
