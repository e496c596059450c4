/*
 * Serves HTTP requests one after another on a single thread that the constructor starts once the
 * socket is listening. run() waits for a connection or for the destructor's wake-up, and serve()
 * reads one request, records it, calls the handler and sends the result. The mutex covers only the
 * list of recorded requests, which other threads may read or clear. A slow handler, delay or
 * stream holds up later connections and also the destructor, which joins the thread.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has gone
// into a false result instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    size_t a = text.find_first_not_of(" \t");
    size_t b = text.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

} // namespace

std::string LoopbackHttpServer::percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist: "%41" becomes "A", while "%4" and "%zz" stay as they are. A "+"
        // is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed (" + std::to_string(errno) + ")");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first because close() may change errno.
        int status = errno;
        ::close(listenFd_);
        throw std::runtime_error("bind/listen failed (" + std::to_string(status) + ")");
    }
    port_ = ntohs(address.sin_port);
    // poll() in run() waits without a timeout, so stopping needs a descriptor of its own to wake
    // it.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        ::close(listenFd_);
        throw std::runtime_error("eventfd failed (" + std::to_string(errno) + ")");
    }
    // Started last, since run() uses both descriptors at once.
    thread_ = std::thread([this] { run(); });
}

// The order matters: wake the thread, join it, and only then close the descriptors it polls.
LoopbackHttpServer::~LoopbackHttpServer() {
    uint64_t one = 1;
    static_cast<void>(::write(wakeFd_, &one, sizeof one));
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string LoopbackHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackHttpServer::run() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so a stop wins over connections still waiting.
        // The eventfd is never read and thus stays readable.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Without this, small streamed pieces could be held back and merged by the kernel.
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            serve(client);
            ::close(client);
        }
    }
}

void LoopbackHttpServer::serve(int client) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    // A request may arrive in several reads, and the last of them may already hold the start of
    // the body, which is picked up after the header loop. A client that closes before the blank
    // line gets no answer and is not recorded.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
    }
    HttpRequest request;
    size_t lineEnd = data.find("\r\n");
    std::string requestLine = data.substr(0, lineEnd);
    size_t s1 = requestLine.find(' ');
    size_t s2 = requestLine.find(' ', s1 + 1);
    // With no space at all, s1 + 1 wraps to 0 and the second search fails too, so this one check
    // covers both cases.
    if (s1 == std::string::npos || s2 == std::string::npos) return;
    request.method = requestLine.substr(0, s1);
    request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    size_t question = request.target.find('?');
    // Without a "?", question is npos and substr takes the whole target.
    request.path = percentDecode(request.target.substr(0, question));
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    size_t pos = lineEnd + 2;
    // headerEnd is where the last header line's CRLF begins, so each find succeeds and the loop
    // stops after that line. With no headers pos already lies beyond it.
    while (pos < headerEnd) {
        size_t end = data.find("\r\n", pos);
        std::string line = data.substr(pos, end - pos);
        size_t colon = line.find(':');
        // A repeated header keeps its last value; a line without a colon is skipped.
        if (colon != std::string::npos) request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        pos = end + 2;
    }
    request.body = data.substr(headerEnd + 4);
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        size_t wanted = std::stoul(it->second);
        while (request.body.size() < wanted) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // A client that closes early leaves a shorter body, which is still recorded and
            // handled.
            if (n <= 0) break;
            request.body.append(buffer, static_cast<size_t>(n));
        }
    }
    {
        // Recorded before the handler runs, so a test holding the response finds its request
        // listed. The lock ends with this block, which lets the handler call requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    HttpResponse response;
    // An exception leaving the server thread would end the whole program; here its text becomes
    // the body of a 500.
    try {
        response = handler_(request);
    } catch (const std::exception& error) {
        response = HttpResponse{500, {}, error.what(), std::nullopt};
    }
    if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    bool lengthGiven = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        if (lower(name) == "content-length") lengthGiven = true;
    }
    // The full length is announced even when cutAfter shortens the body: 10 bytes with cutAfter 4
    // send "Content-Length: 10" and 4 bytes. A stream without a given length ends when the
    // connection closes.
    if (!lengthGiven && !response.stream) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    size_t bodyBytes = response.cutAfter ? std::min(*response.cutAfter, response.body.size()) : response.body.size();
    // HEAD gets the same headers as other methods but no body.
    if (request.method != "HEAD" && !response.stream) head.append(response.body, 0, bodyBytes);
    bool sent = sendAll(client, head.data(), head.size());
    if (sent && response.stream && request.method != "HEAD") {
        std::string piece;
        while (true) {
            piece.clear();
            // A piece filled in by the call that returns false is still sent before the loop ends.
            bool more = response.stream(piece);
            if (!piece.empty() && !sendAll(client, piece.data(), piece.size())) break;
            if (!more) break;
        }
    }
    ::shutdown(client, SHUT_WR);
}

} // namespace testsupport
