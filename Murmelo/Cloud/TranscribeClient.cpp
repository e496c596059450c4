/*
 * Posts a transcription request and turns the answer, or whatever went wrong, into one outcome.
 * The two-argument call loops over token, send and pause; the three-argument one builds those
 * parts from the backend and the stop token. Inside send, the HTTP layer pushes the status and
 * bytes into an AnswerReader, which splits a 200 body into lines and hands them to the event
 * reader until one yields an outcome. Any other status has its body collected and mapped instead.
 * Throwing Decided from the handler is how a transfer is left early, so send catches it as a
 * normal ending.
 */
#include "Murmelo/Cloud/TranscribeClient.h"

#include "Murmelo/Cloud/Backend.h"
#include "MurmeloCore/Shared/SessionError.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Net/Http.h"

#include <thread>

namespace murmelo {

namespace net = platform::net;

namespace {

// Thrown by the handler to end the transfer once the answer is decided.
struct Decided {};

// Holds the state of one exchange, so each send needs a fresh one. The splitter's callback
// captures this, so the object must stay where it was built while bytes arrive.
class AnswerReader final : public net::ResponseHandler {
public:
    AnswerReader()
        : lines_([this](std::string_view line) { onLine(line); }, TranscribeWire::maxLine) {}

    void head(const net::ResponseHead& head) override { status = head.status; }
    void data(std::string_view bytes) override {
        if (status == 200) {
            lines_.feed(bytes);
            return;
        }
        // Takes one byte beyond the limit, which is how the next line notices an oversized body.
        // With a limit of n and n - 2 bytes held, at most 3 more are copied. The subtraction
        // cannot wrap, because going past n throws at once.
        errorBody.append(bytes.substr(0, TranscribeWire::maxErrorBody + 1 - errorBody.size()));
        if (errorBody.size() > TranscribeWire::maxErrorBody) throw Decided{};
    }
    // The body ended.
    TranscribeWire::Outcome finish() {
        if (status == 200) {
            // Flushes a last line that had no line break. That line can decide the outcome too, so
            // Decided may be thrown from here, after the transfer itself has ended.
            lines_.finish();
            if (outcome) return *outcome;
            return reader_.end();
        }
        return result();
    }
    // Used after Decided, when there is nothing left to flush. A 200 answer gives the stored
    // outcome; another status is judged by its code and the error fields found in the collected
    // body.
    TranscribeWire::Outcome result() const {
        if (status == 200) return outcome ? *outcome : reader_.end();
        auto [code, scope] = TranscribeWire::errorFields(errorBody);
        return TranscribeWire::httpOutcome(status, code, scope);
    }

    long status = 0;
    std::string errorBody;
    std::optional<TranscribeWire::Outcome> outcome;

private:
    void onLine(std::string_view line) {
        if (outcome) return;
        outcome = reader_.feed(line);
        if (outcome) throw Decided{};
    }

    TranscribeWire::EventReader reader_;
    net::LineSplitter lines_;
};

// Stop ends the loop in call, while Retry lets it try again, so an overlong line or a bad address
// is not repeated but a timeout is.
TranscribeWire::Outcome transportFailure(const net::NetError& error) {
    if (error.kind() == net::NetError::Kind::tooLarge) return TranscribeWire::Stop{ErrorCode::failed, "answer line too long"};
    if (error.kind() == net::NetError::Kind::invalidUrl) return TranscribeWire::Stop{ErrorCode::cloudUnavailable, "not configured"};
    return TranscribeWire::Retry{error.kind() == net::NetError::Kind::timedOut ? "timeout" : "network"};
}

} // namespace

TranscribeWire::Outcome TranscribeClient::send(const Request& request, const std::string& token, const Backend& backend,
                                               std::stop_token stop) {
    net::Request http;
    http.method = "POST";
    http.url = backend.url() + TranscribeWire::path;
    if (!backend.configured() || !net::isAllowedUrl(http.url)) return TranscribeWire::Stop{ErrorCode::cloudUnavailable, "not configured"};
    try {
        http.body = TranscribeWire::body(request, backend.deviceId()).dump();
    } catch (const std::exception&) {
        return TranscribeWire::Stop{ErrorCode::failed, "encode"};
    }
    http.headers = {{"content-type", "application/json"},
                    {"apikey", backend.key()},
                    {"authorization", "Bearer " + token},
                    {"x-client-info", backend.clientInfo()}};
    http.timeout = timeout;

    AnswerReader reader;
    try {
        net::send(http, reader, stop);
    } catch (const Decided&) {
        return reader.result();
    } catch (const net::NetError& error) {
        return transportFailure(error);
    } catch (const std::exception&) {
        return TranscribeWire::Retry{"network"};
    }
    try {
        return reader.finish();
    } catch (const Decided&) {
        return reader.result();
    } catch (const net::NetError& error) {
        return transportFailure(error);
    }
}

TranscribeWire::Outcome TranscribeClient::call(const Request& request, const Parts& parts) {
    int attempts = 0;
    // Once set it stays set, so later rounds also ask for a forced token. A second Auth outcome is
    // then returned to the caller instead of looping.
    bool refreshed = false;
    while (true) {
        std::string token;
        try {
            token = parts.token(refreshed);
        } catch (const SessionError& error) {
            if (error.code != ErrorCode::network) return TranscribeWire::Stop{error.code, error.detail.value_or("auth")};
            ++attempts;
            parts.pause(std::chrono::milliseconds(2000 * attempts));
            if (attempts >= maxAttempts) return TranscribeWire::Retry{"network"};
            continue;
        } catch (...) {
            ++attempts;
            parts.pause(std::chrono::milliseconds(2000 * attempts));
            if (attempts >= maxAttempts) return TranscribeWire::Retry{"network"};
            continue;
        }
        auto outcome = parts.send(request, token);
        if (std::holds_alternative<TranscribeWire::Retry>(outcome)) {
            // Token failures and Retry outcomes share this counter. Two Retry outcomes in a row
            // pause 1500 ms and then 3000 ms before the next try; the token renewal further down
            // is not counted.
            ++attempts;
            parts.pause(std::chrono::milliseconds(1500 * attempts));
            if (attempts >= maxAttempts) return outcome;
            continue;
        }
        if (std::holds_alternative<TranscribeWire::Auth>(outcome) && !refreshed) {
            refreshed = true;
            continue;
        }
        return outcome;
    }
}

TranscribeWire::Outcome TranscribeClient::call(const Request& request, Backend& backend, std::stop_token stop) {
    Parts parts;
    parts.token = [&backend](bool force) { return backend.token(force); };
    parts.send = [&backend, stop](const Request& r, const std::string& token) { return send(r, token, backend, stop); };
    parts.pause = [stop](std::chrono::milliseconds delay) {
        const auto until = std::chrono::steady_clock::now() + delay;
        // Sleeps in slices of at most 50 ms so that a stop request is noticed soon; the last slice
        // is cut to the time left.
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
        }
    };
    return call(request, parts);
}

} // namespace murmelo
