#pragma once
// The hosted backend played on loopback for the cloud tests: a real HTTP server on 127.0.0.1,
// answering each request from a script and recording what it received.
//
// Script: on(method, target, response) queues an answer for requests whose method and target (path
// and query, as sent) are exactly these; queued answers are used in order and the last one keeps
// answering. A request nothing is scripted for is answered 404 and listed in unscripted().
// Thread contract: the server answers on its own thread, one connection at a time; scripting and
// reading may happen from any thread.
#include "LoopbackHttpServer.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LoopbackBackend {
public:
    LoopbackBackend();

    // "http://127.0.0.1:<port>"
    std::string url() const { return server_->baseUrl(); }

    void on(const std::string& method, const std::string& target, HttpResponse response);
    // Answers every request with this method and target by calling the responder (on the server
    // thread), in place of queued answers.
    void answer(const std::string& method, const std::string& target, std::function<HttpResponse(const HttpRequest&)> responder);
    // Drops every scripted answer.
    void clearScript();

    std::vector<HttpRequest> requests() const { return server_->requests(); }
    // The received requests with this target.
    std::vector<HttpRequest> requestsTo(const std::string& target) const;
    void clearRequests() { server_->clearRequests(); }
    std::vector<std::string> unscripted() const;

    // A JSON answer with "Content-Type: application/json".
    static HttpResponse json(int status, const std::string& body);
    // A sign-in service's answer: {"access_token", "refresh_token", "expires_in" when given}.
    static HttpResponse authAnswer(const std::string& access, const std::string& refresh, double expiresIn = -1);
    // A status-200 event stream of these lines, each ended by LF.
    static HttpResponse events(const std::vector<std::string>& lines);
    // An "event: done" stream with these segments ({"start", "end", "text"} objects).
    static HttpResponse done(const std::string& segmentsJson, const std::string& lang = "");

    // The backend's paths.
    static constexpr const char* refreshTarget = "/auth/v1/token?grant_type=refresh_token";
    static constexpr const char* signupTarget = "/auth/v1/signup";
    static constexpr const char* configTarget = "/rest/v1/rpc/public_config";
    static constexpr const char* transcribeTarget = "/functions/v1/transcribe";
    static constexpr const char* summarizeTarget = "/functions/v1/summarize";
    static constexpr const char* statsTarget = "/rest/v1/rpc/stats_ping";

private:
    HttpResponse handle(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<HttpResponse>> script_;
    std::map<std::string, std::function<HttpResponse(const HttpRequest&)>> responders_;
    std::vector<std::string> unscripted_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

} // namespace testsupport
