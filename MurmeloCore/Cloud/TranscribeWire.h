#pragma once
// The wire rules of one transcription request to the hosted service: the request's JSON body, the
// mapping of an error answer to an outcome, and the reader of the answer's event stream. Pure: the
// HTTP exchange and the retries live in Murmelo/Cloud/TranscribeClient.
//
// An answer that does not follow the protocol fails that one request and nothing more: an event
// name other than "message", "done" and "error", a line over maxLine bytes or data collected over
// maxData bytes give stop(failed), and a stream that ends before its result gives retry("upstream").
#include "MurmeloCore/Shared/ErrorCode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo {

struct TranscribeWire {
    static constexpr size_t maxErrorBody = 16384; // an error body is read to one byte past this
    static constexpr size_t maxLine = 256 * 1024;
    static constexpr size_t maxData = 1024 * 1024;
    static constexpr const char* path = "/functions/v1/transcribe";

    struct Request {
        std::string job;
        int64_t chunk = 0;
        std::string videoKey;
        double durationSec = 0;
        std::optional<std::string> langHint;
        std::optional<std::string> context;
        std::optional<std::string> topic;
        std::vector<uint8_t> ogg;
    };

    struct Segment {
        double start = 0; // seconds from the chunk's start
        double end = 0;
        std::string text;
        bool operator==(const Segment&) const = default;
    };

    struct Ok {
        std::vector<Segment> segments;
        std::optional<std::string> lang;
        std::optional<double> truncatedAt;
        bool operator==(const Ok&) const = default;
    };
    // Transient: the same request may succeed later.
    struct Retry {
        std::string reason;
        bool operator==(const Retry&) const = default;
    };
    struct Stop {
        ErrorCode code;
        std::string detail;
        bool operator==(const Stop&) const = default;
    };
    // The access token was refused.
    struct Auth {
        bool operator==(const Auth&) const = default;
    };
    // The service declined this chunk's content.
    struct Skip {
        bool operator==(const Skip&) const = default;
    };
    using Outcome = std::variant<Ok, Retry, Stop, Auth, Skip>;

    static nlohmann::json body(const Request& request, const std::string& deviceId);
    // An answer other than HTTP 200 (status 0: no HTTP answer).
    static Outcome httpOutcome(long status, const std::string& code, const std::optional<std::string>& scope);
    // The "code" and "scope" of an error body (already cut to maxErrorBody + 1 bytes).
    static std::pair<std::string, std::optional<std::string>> errorFields(std::string_view body);
    // A "done" event's "segments" value.
    static std::vector<Segment> parseSegments(const nlohmann::json* value);

    // Reads the lines of a status-200 answer; the first outcome it returns ends the exchange.
    class EventReader {
    public:
        std::optional<Outcome> feed(std::string_view line);
        // The stream ended.
        Outcome end() const;

    private:
        std::string event_ = "message";
        std::string data_;
    };

    // "ok (2 segments)", "retry network", "stop capacity rate-limited", "auth", "skip": for logs.
    static std::string describe(const Outcome& outcome);

    static std::string base64(const std::vector<uint8_t>& bytes);
    // Spaces (Unicode space separators) and tabs removed at both ends.
    static std::string_view trimBlanks(std::string_view text);
};

} // namespace murmelo
