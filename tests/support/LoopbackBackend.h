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

    // The backend's paths.
    static constexpr const char* refreshTarget = "/auth/v1/token?grant_type=refresh_token";
    static constexpr const char* signupTarget = "/auth/v1/signup";
    static constexpr const char* configTarget = "/rest/v1/rpc/public_config";

private:
    HttpResponse handle(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<HttpResponse>> script_;
    std::vector<std::string> unscripted_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

} // namespace testsupport
