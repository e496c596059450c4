/*
 * Answers the loopback server's requests from a script that tests may change while the server
 * runs. The constructor hands handle() to the server; handle() tries a responder first, then the
 * queue kept under "METHOD target", and last records the request and answers 404. One mutex guards
 * the script, the responders and the unscripted list, while received requests stay in the server
 * under its own lock. The static helpers build responses and touch no shared state.
 */
#include "LoopbackBackend.h"

#include <nlohmann/json.hpp>

namespace testsupport {

LoopbackBackend::LoopbackBackend() {
    // The lambda keeps this, so the server thread must end before the other members go; server_ is
    // declared last and is therefore destroyed first.
    server_ = std::make_unique<LoopbackHttpServer>([this](const HttpRequest& request) { return handle(request); });
}

void LoopbackBackend::on(const std::string& method, const std::string& target, HttpResponse response) {
    std::lock_guard lock(mutex_);
    script_[method + " " + target].push_back(std::move(response));
}

void LoopbackBackend::answer(const std::string& method, const std::string& target,
                             std::function<HttpResponse(const HttpRequest&)> responder) {
    std::lock_guard lock(mutex_);
    responders_[method + " " + target] = std::move(responder);
}

void LoopbackBackend::clearScript() {
    std::lock_guard lock(mutex_);
    script_.clear();
    responders_.clear();
}

std::vector<HttpRequest> LoopbackBackend::requestsTo(const std::string& target) const {
    std::vector<HttpRequest> found;
    for (auto& request : requests()) {
        if (request.target == target) found.push_back(request);
    }
    return found;
}

std::vector<std::string> LoopbackBackend::unscripted() const {
    std::lock_guard lock(mutex_);
    return unscripted_;
}

HttpResponse LoopbackBackend::json(int status, const std::string& body) {
    HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body;
    return response;
}

HttpResponse LoopbackBackend::authAnswer(const std::string& access, const std::string& refresh, double expiresIn) {
    nlohmann::json body = {{"access_token", access}, {"refresh_token", refresh}, {"token_type", "bearer"}};
    // Zero is still sent; a negative value, the default, leaves the key out.
    if (expiresIn >= 0) body["expires_in"] = expiresIn;
    return json(200, body.dump());
}

HttpResponse LoopbackBackend::events(const std::vector<std::string>& lines) {
    HttpResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "text/event-stream"}};
    for (const auto& line : lines) response.body += line + "\n";
    return response;
}

// Both arguments go in unescaped, so segmentsJson must already be JSON. With "[]" and "en" the
// data line is {"segments":[],"lang":"en"}; the empty last line ends the event.
HttpResponse LoopbackBackend::done(const std::string& segmentsJson, const std::string& lang) {
    std::string data = "{\"segments\":" + segmentsJson;
    if (!lang.empty()) data += ",\"lang\":\"" + lang + "\"";
    return events({": ok", "event: done", "data: " + data + "}", ""});
}

HttpResponse LoopbackBackend::handle(const HttpRequest& request) {
    std::function<HttpResponse(const HttpRequest&)> responder;
    {
        // The responder is copied out and called after the lock is released, so it may itself call
        // on() or answer() without deadlock.
        std::lock_guard lock(mutex_);
        if (auto it = responders_.find(request.method + " " + request.target); it != responders_.end()) responder = it->second;
    }
    if (responder) return responder(request);
    std::lock_guard lock(mutex_);
    auto it = script_.find(request.method + " " + request.target);
    if (it == script_.end() || it->second.empty()) {
        unscripted_.push_back(request.method + " " + request.target);
        return {404, {}, "unscripted", {}};
    }
    HttpResponse response = it->second.front();
    // The last answer stays queued: with A and B scripted, three requests get A, B, B.
    if (it->second.size() > 1) it->second.pop_front();
    return response;
}

} // namespace testsupport
