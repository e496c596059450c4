#pragma once
// The call-notes exchange with the hosted service, as plain rules: the request built from the
// page's arguments (the transcript cut at a line break, with the time at which the kept text ends),
// the video key and body, the answer's event stream and statuses mapped to outcomes, the loop of
// attempts with one token renewal and one pause, the page's reply, and the form in which notes are
// stored in a library record. The HTTP side lives in Murmelo/Cloud/NotesClient.
#include "MurmeloCore/Cloud/CallNotes.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace murmelo {

struct NotesWire {
    static constexpr size_t maxTranscriptChars = 380000; // UTF-16 code units
    static constexpr size_t maxTitleChars = 300;
    static constexpr std::chrono::seconds timeout{130};
    static constexpr int maxAttempts = 2;
    static constexpr std::chrono::seconds retryPause{2};
    static constexpr size_t maxErrorBody = 16384;
    static constexpr size_t maxLine = 1024 * 1024;
    static constexpr size_t maxData = 4 * 1024 * 1024;
    static constexpr const char* path = "/functions/v1/summarize";

    struct Request {
        std::string transcript;
        std::optional<double> cutAtSec; // not sent; returned to the page as "cut"
        std::string title;
        double durationSec = 0;
        std::string lang;
        bool operator==(const Request&) const = default;
    };
    // Nothing without a usable transcript.
    static std::optional<Request> request(const nlohmann::json& args, const std::string& appLanguage);

    struct Capped {
        std::string text;
        std::optional<double> cutAtSec;
    };
    static Capped capTranscript(std::string_view text, size_t max);
    // The seconds of the "[m:ss]" or "[h:mm:ss]" marker that opens the line.
    static std::optional<double> markerSeconds(std::string_view line);
    static std::string language(const nlohmann::json* value, const std::string& appLanguage);
    static std::optional<double> number(const nlohmann::json* value);
    static std::string videoKey(const std::optional<std::string>& appId, const std::string& serverKey);
    static nlohmann::json body(const Request& request, const std::string& videoKey, const std::string& deviceId);

    enum class Failure { consent, busy, offline, unavailable, cancelled, failed };
    static std::string_view rawValue(Failure failure);

    struct Ok {
        CallNotes notes;
        bool operator==(const Ok&) const = default;
    };
    struct Retry {
        Failure failure;
        bool operator==(const Retry&) const = default;
    };
    struct Stop {
        Failure failure;
        bool operator==(const Stop&) const = default;
    };
    struct Auth {
        bool operator==(const Auth&) const = default;
    };
    using Outcome = std::variant<Ok, Retry, Stop, Auth>;
    // The access token, or why none could be had.
    using TokenAnswer = std::variant<std::string, Outcome>;
    // The notes, or the failure.
    using Result = std::variant<CallNotes, Failure>;

    static Outcome outcome(long status, const std::string& code, const std::optional<std::string>& scope);
    static std::optional<Outcome> parseEvent(const std::string& event, const std::string& data);

    // Reads the lines of a status-200 answer; the first outcome it returns decides the attempt. A
    // line or collected data over its bound fails the attempt as stop(failed).
    class SSEReader {
    public:
        std::optional<Outcome> feed(std::string_view line);

    private:
        std::string event_ = "message";
        std::string data_;
    };

    struct RunParts {
        std::function<TokenAnswer(bool fresh)> token;
        std::function<Outcome(const std::string& token)> send;
        std::function<void()> pause;
        std::function<bool()> cancelled;
    };
    static Result run(const RunParts& parts);

    // {"ok": false, "code"} or {"ok": true, "notes", "cut" when cut}.
    static nlohmann::json reply(const Result& result, std::optional<double> cutAtSec);

    // The record's stored notes: the page form plus "lang" and, when the transcript was cut, "cut".
    static nlohmann::json saved(const CallNotes& notes, const std::string& lang, std::optional<double> cutAtSec);
    // The page's answer for stored notes: {"notes", "lang"?, "cut"?}, or null when nothing can be read.
    static nlohmann::json savedReply(const nlohmann::json* stored);
};

} // namespace murmelo
