/*
 * Builds the JSON body of a transcription request and turns the service's answers into outcomes.
 * httpOutcome() judges a status together with the code and scope that errorFields() finds in an
 * error body, while EventReader judges an event stream line by line. Both yield the same Outcome
 * type, so a caller can treat them alike. The reader keeps the event name and collected data
 * between calls, so lines must arrive in order, and end() supplies the outcome when the stream
 * closes without one.
 */
#include "MurmeloCore/Cloud/TranscribeWire.h"

namespace murmelo {

using nlohmann::json;

namespace {

// The length of a space separator or tab that starts (or, with fromEnd, ends) the text; 0 for none.
size_t blankAt(std::string_view text, bool fromEnd) {
    // The blanks are spelled out as UTF-8 bytes, so trimming needs no decoding. Line breaks are
    // not among them and therefore stay.
    static constexpr std::string_view blanks[] = {
        "\t", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A"};
    for (auto blank : blanks) {
        if (fromEnd ? text.ends_with(blank) : text.starts_with(blank)) return blank.size();
    }
    return 0;
}

std::string codeOr(const std::string& code, long status) {
    return code.empty() ? "http-" + std::to_string(status) : code;
}

} // namespace

// The result is a view into the caller's text and lives only as long as that text does.
std::string_view TranscribeWire::trimBlanks(std::string_view text) {
    while (size_t n = blankAt(text, false)) text.remove_prefix(n);
    while (size_t n = blankAt(text, true)) text.remove_suffix(n);
    return text;
}

std::string TranscribeWire::base64(const std::vector<uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four groups of six: 1, 2, 3 gives the indices 0, 16,
        // 8, 3 and so "AQID".
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over gives two characters and "==", so a single 1 becomes "AQ=="; two bytes
    // give three characters and "=". An exact multiple of three gets no padding.
    if (size_t rest = bytes.size() - i) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

json TranscribeWire::body(const Request& request, const std::string& deviceId) {
    json body = {{"job", request.job},
                 {"chunk", request.chunk},
                 {"videoKey", request.videoKey},
                 {"deviceId", deviceId},
                 {"durationSec", request.durationSec},
                 {"langHint", request.langHint ? json(*request.langHint) : json(nullptr)},
                 {"audio", {{"mime", "audio/ogg"}, {"data", base64(request.ogg)}}}};
    // Context and topic are left out when absent or empty, whereas a missing language hint is sent
    // as an explicit null.
    if (request.context && !request.context->empty()) body["context"] = *request.context;
    if (request.topic && !request.topic->empty()) body["topic"] = *request.topic;
    return body;
}

// The order of the tests matters: a code such as "disabled" stops the work even with status 503,
// which alone would be retried. A 429 counts as lack of capacity only with the global scope;
// otherwise, without a known code, it is a plain failure.
TranscribeWire::Outcome TranscribeWire::httpOutcome(long status, const std::string& code,
                                                    const std::optional<std::string>& scope) {
    if (status == 401) return Auth{};
    if ((status == 429 || code == "rate-limited") && scope == "global") return Stop{ErrorCode::capacity, "rate-limited"};
    if (code == "disabled" || code == "blocked-host" || code == "not-configured" || status == 404) {
        return Stop{ErrorCode::cloudUnavailable, codeOr(code, status)};
    }
    if (status >= 500 || status == 408) return Retry{codeOr(code, status)};
    return Stop{ErrorCode::failed, codeOr(code, status)};
}

std::pair<std::string, std::optional<std::string>> TranscribeWire::errorFields(std::string_view body) {
    // A body that is not a JSON object gives an empty code, for which codeOr() then substitutes
    // the status, as in "http-502".
    json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object()) return {"", std::nullopt};
    std::string code;
    std::optional<std::string> scope;
    if (auto it = parsed.find("code"); it != parsed.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = parsed.find("scope"); it != parsed.end() && it->is_string()) scope = it->get<std::string>();
    return {code, scope};
}

std::vector<TranscribeWire::Segment> TranscribeWire::parseSegments(const json* value) {
    std::vector<Segment> segments;
    if (!value || !value->is_array()) return segments;
    // One element that is not an object voids the whole list, so this is checked before any
    // segment is collected. An object with a missing or mistyped field costs only itself.
    for (const auto& element : *value) {
        if (!element.is_object()) return {};
    }
    for (const auto& element : *value) {
        auto start = element.find("start"), end = element.find("end"), text = element.find("text");
        if (start == element.end() || !start->is_number() || end == element.end() || !end->is_number() ||
            text == element.end() || !text->is_string()) {
            continue;
        }
        segments.push_back({start->get<double>(), end->get<double>(), text->get<std::string>()});
    }
    return segments;
}

// Tries the collected data after each line instead of waiting for the blank line that ends an
// event. The event name therefore has to come before its data.
std::optional<TranscribeWire::Outcome> TranscribeWire::EventReader::feed(std::string_view line) {
    if (line.size() > maxLine) return Stop{ErrorCode::failed, "answer line too long"};
    if (line.starts_with(":")) return std::nullopt;
    if (line.starts_with("event:")) {
        event_ = std::string(trimBlanks(line.substr(6)));
    } else if (line.starts_with("data:")) {
        // Pieces are joined without a line break between them, and the bound applies to their sum,
        // not to one line.
        data_ += trimBlanks(line.substr(5));
        if (data_.size() > maxData) return Stop{ErrorCode::failed, "answer event too long"};
    }
    if (data_.empty()) return std::nullopt;
    json object = json::parse(data_, nullptr, false);
    if (!object.is_object()) return std::nullopt; // an object split over data lines: wait for the rest
    if (event_ == "done") {
        Ok ok;
        auto segments = object.find("segments");
        ok.segments = parseSegments(segments == object.end() ? nullptr : &*segments);
        // An empty language counts as not reported and leaves the field unset.
        if (auto lang = object.find("lang"); lang != object.end() && lang->is_string() && !lang->get<std::string>().empty()) {
            ok.lang = lang->get<std::string>();
        }
        if (auto cut = object.find("truncatedAt"); cut != object.end() && cut->is_number()) ok.truncatedAt = cut->get<double>();
        return ok;
    }
    if (event_ == "error") {
        std::string code = "upstream";
        std::optional<bool> retryable;
        if (auto it = object.find("code"); it != object.end() && it->is_string()) code = it->get<std::string>();
        if (auto it = object.find("retryable"); it != object.end() && it->is_boolean()) retryable = it->get<bool>();
        if (code == "blocked") return Skip{};
        // Without a retryable flag the error counts as passing. "parse" is retried even when the
        // service says otherwise, and any other code marked as not retryable stops the work for
        // lack of capacity.
        if (!retryable || *retryable) return Retry{code};
        if (code == "parse") return Retry{"parse"};
        return Stop{ErrorCode::capacity, code};
    }
    if (event_ != "message") {
        // A service speaking another protocol: waiting for a result that may never come helps nobody.
        return Stop{ErrorCode::failed, "unknown event " + event_.substr(0, 40)};
    }
    // Only a plain message gets this far. Its object carries no result, so it is dropped and
    // collecting starts afresh.
    data_.clear();
    event_ = "message";
    return std::nullopt;
}

std::string TranscribeWire::describe(const Outcome& outcome) {
    if (auto* ok = std::get_if<Ok>(&outcome)) return "ok (" + std::to_string(ok->segments.size()) + " segments)";
    if (auto* retry = std::get_if<Retry>(&outcome)) return "retry " + retry->reason;
    if (auto* stop = std::get_if<Stop>(&outcome)) return "stop " + std::string(rawValue(stop->code)) + " " + stop->detail;
    return std::holds_alternative<Auth>(outcome) ? "auth" : "skip";
}

// A stream that closes before giving an outcome is treated like a passing upstream error and may
// be retried.
TranscribeWire::Outcome TranscribeWire::EventReader::end() const { return Retry{"upstream"}; }

} // namespace murmelo
