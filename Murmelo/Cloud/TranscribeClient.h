#pragma once
// The client of the hosted transcription function: one exchange (send) and the call around it that
// gets the access token, renews it once when the service refuses it, and tries again after
// transient failures with growing pauses, three counted failures at most. Neither throws: every
// failure is an outcome (MurmeloCore/Cloud/TranscribeWire).
//
// Thread contract: blocking, on the caller's thread; any number may run at once. A stop request
// ends the exchange in flight (as retry("network")) and cuts the pauses short.
#include "MurmeloCore/Cloud/TranscribeWire.h"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace murmelo {

class Backend;

struct TranscribeClient {
    using Request = TranscribeWire::Request;
    using Outcome = TranscribeWire::Outcome;
    static constexpr std::chrono::seconds timeout{150};
    static constexpr int maxAttempts = 3;

    // One request, one answer.
    static Outcome send(const Request& request, const std::string& token, const Backend& backend, std::stop_token stop = {});

    // What the call loop is made of; the tests hand in their own.
    struct Parts {
        // Throws SessionError, or anything (taken as a network failure).
        std::function<std::string(bool forceRefresh)> token;
        std::function<Outcome(const Request&, const std::string& token)> send;
        std::function<void(std::chrono::milliseconds)> pause;
    };
    static Outcome call(const Request& request, const Parts& parts);
    // Over the backend's token and send().
    static Outcome call(const Request& request, Backend& backend, std::stop_token stop = {});
};

} // namespace murmelo
