/*
 * Makes one notes request per attempt and turns whatever happens into an outcome: a result, a
 * reason to stop or a reason to retry. run() fixes the server details, wraps token(), send(), the
 * pause and the stop check as callbacks and leaves the order of attempts to NotesWire::run. Within
 * send(), the reader follows the answer as it arrives and throws Decided to end the transfer once
 * nothing more is needed.
 */
#include "Murmelo/Cloud/NotesClient.h"

#include "Murmelo/Cloud/Backend.h"
#include "MurmeloCore/Cloud/TranscribeWire.h"
#include "MurmeloCore/Shared/SessionError.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Net/Http.h"

#include <thread>

namespace murmelo {

namespace net = platform::net;
using Failure = NotesWire::Failure;

namespace {

// Not an error: it leaves net::send early, and send() then takes the outcome from the reader.
struct Decided {};

// Reads an answer in one of two ways, chosen by the status: a 200 is an event stream fed line by
// line, anything else an error body collected up to a limit and parsed at the end.
class AnswerReader final : public net::ResponseHandler {
public:
    // The line callback captures this, so a reader must stay where it was built.
    AnswerReader() : lines_([this](std::string_view line) { onLine(line); }, NotesWire::maxLine) {}
    void head(const net::ResponseHead& head) override {
        status = head.status;
        headSeen = true;
    }
    void data(std::string_view bytes) override {
        if (status == 200) {
            lines_.feed(bytes);
            return;
        }
        // Takes one byte more than the limit at most, which tells a full body from one that is too
        // long. With a limit of 10 and 8 bytes held, up to 3 are added, and 11 ends the transfer.
        errorBody.append(bytes.substr(0, NotesWire::maxErrorBody + 1 - errorBody.size()));
        if (errorBody.size() > NotesWire::maxErrorBody) throw Decided{};
    }
    // Flushes a last line that had no line break. That line may decide the outcome and throw, so
    // the call belongs inside the try block of send().
    void ended() { lines_.finish(); }
    // Empty for a 200 whose stream brought no deciding event; send() treats that as a broken
    // attempt.
    std::optional<NotesWire::Outcome> result() const {
        if (status == 200) return outcome;
        auto [code, scope] = TranscribeWire::errorFields(errorBody);
        return NotesWire::outcome(status, code, scope);
    }

    long status = 0;
    bool headSeen = false;
    std::string errorBody;
    std::optional<NotesWire::Outcome> outcome;

private:
    void onLine(std::string_view line) {
        if (outcome) return;
        outcome = reader_.feed(line);
        if (outcome) throw Decided{};
    }
    NotesWire::SSEReader reader_;
    net::LineSplitter lines_;
};

} // namespace

std::optional<NotesClient::Server> NotesClient::ours(const Backend& backend) {
    if (backend.url().empty() || backend.key().empty()) return std::nullopt;
    Server server{backend.url() + NotesWire::path, backend.key(), backend.deviceId(), backend.clientInfo()};
    if (!net::isAllowedUrl(server.endpoint)) return std::nullopt;
    return server;
}

NotesWire::Outcome NotesClient::send(const nlohmann::json& body, const std::string& token, const Server& server,
                                     std::stop_token stop) {
    net::Request request;
    request.method = "POST";
    request.url = server.endpoint;
    request.timeout = NotesWire::timeout;
    try {
        // dump() throws on text that is not valid UTF-8. A second attempt would send the same
        // text, so this stops the run.
        request.body = body.dump();
    } catch (const std::exception&) {
        return NotesWire::Stop{Failure::failed};
    }
    request.headers = {{"content-type", "application/json"},
                       {"accept", "text/event-stream"},
                       {"apikey", server.apiKey},
                       {"authorization", "Bearer " + token},
                       {"x-client-info", server.clientInfo}};
    AnswerReader reader;
    auto failure = [&](std::exception_ptr error) -> NotesWire::Outcome {
        // Tested first, because ending a request on a stop can surface as a transport error, which
        // would otherwise be reported as offline and retried.
        if (stop.stop_requested()) return NotesWire::Stop{Failure::cancelled};
        try {
            std::rethrow_exception(error);
        } catch (const Decided&) {
            return *reader.result();
        } catch (const platform::dispatch::CancellationError&) {
            return NotesWire::Stop{Failure::cancelled};
        } catch (const net::NetError& netError) {
            switch (netError.kind()) {
            // A timeout is not retried: a second attempt could make the user wait the full time
            // again.
            case net::NetError::Kind::timedOut: return NotesWire::Stop{Failure::failed};
            case net::NetError::Kind::tooLarge: return NotesWire::Stop{Failure::failed};
            case net::NetError::Kind::invalidUrl: return NotesWire::Stop{Failure::unavailable};
            case net::NetError::Kind::transport:
                // Before any answer: the backend is out of reach; after it: a broken stream.
                return NotesWire::Retry{reader.headSeen ? Failure::failed : Failure::offline};
            }
        } catch (...) {
        }
        // Reached by exceptions of any other type and by error kinds the switch does not name.
        return NotesWire::Retry{Failure::failed};
    };
    try {
        net::send(request, reader, stop);
        reader.ended();
    } catch (...) {
        return failure(std::current_exception());
    }
    if (auto outcome = reader.result()) return *outcome;
    if (stop.stop_requested()) return NotesWire::Stop{Failure::cancelled};
    return NotesWire::Retry{Failure::failed};
}

// Only a network failure is worth another attempt; other token errors stop the run. A stop request
// takes precedence over both.
NotesWire::TokenAnswer NotesClient::token(Backend& backend, bool fresh, std::stop_token stop) {
    try {
        return backend.token(fresh);
    } catch (const SessionError& error) {
        if (stop.stop_requested()) return NotesWire::Outcome(NotesWire::Stop{Failure::cancelled});
        if (error.code == ErrorCode::network) return NotesWire::Outcome(NotesWire::Retry{Failure::offline});
        return NotesWire::Outcome(NotesWire::Stop{Failure::failed});
    } catch (const std::exception&) {
        if (stop.stop_requested()) return NotesWire::Outcome(NotesWire::Stop{Failure::cancelled});
        return NotesWire::Outcome(NotesWire::Stop{Failure::failed});
    }
}

NotesWire::Result NotesClient::run(const NotesWire::Request& request, const std::string& videoKey, Backend& backend,
                                   std::stop_token stop, std::function<void()> pause) {
    // Taken once, so every attempt of this run uses the same endpoint, key and device id.
    auto server = ours(backend);
    if (!server) return Failure::unavailable;
    NotesWire::RunParts parts;
    parts.token = [&](bool fresh) { return token(backend, fresh, stop); };
    parts.send = [&](const std::string& accessToken) {
        return send(NotesWire::body(request, videoKey, server->deviceId), accessToken, *server, stop);
    };
    parts.pause = pause ? pause : [stop] {
        const auto until = std::chrono::steady_clock::now() + NotesWire::retryPause;
        // Sleeps in 20 ms steps, about 100 for the full pause, so a stop request is noticed within
        // one step.
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    parts.cancelled = [stop] { return stop.stop_requested(); };
    return NotesWire::run(parts);
}

} // namespace murmelo
