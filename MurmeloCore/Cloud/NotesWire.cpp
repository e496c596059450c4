/*
 * Turns the page's arguments into a bounded request, drives the attempts to send it, and shapes
 * the answer for the page and for storage. request() normalizes and caps the transcript, and
 * body() lays the result out as JSON. run() loops over the token and send steps handed to it and
 * acts on their Outcome, the type that outcome() derives from an HTTP status and parseEvent() from
 * a stream event. SSEReader holds the event name and the data between calls, so lines must be fed
 * in order.
 */
#include "MurmeloCore/Cloud/NotesWire.h"

#include "MurmeloCore/Cloud/ContextTail.h"
#include "MurmeloCore/Cloud/TranscribeWire.h"
#include "MurmeloCore/Shared/Settings.h"
#include "Platform/Foundation/Text.h"

#include <cmath>

namespace murmelo {

using nlohmann::json;
namespace text = platform::foundation;

namespace {

// General category Z, U+0009 to U+000D and U+0085.
bool isTrimmed(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works on code points, so a blank of several bytes is removed whole. Text made only of blanks
// gives an empty string.
std::string trimmedWith(std::string_view value, bool (*test)(char32_t)) {
    auto cps = text::codePoints(value);
    size_t first = 0, last = cps.size();
    while (first < last && test(cps[first])) ++first;
    while (last > first && test(cps[last - 1])) --last;
    return text::utf8(std::u32string_view(cps).substr(first, last - first));
}

// An empty piece is no number, which rules out markers such as "[:05]".
bool allDigits(std::string_view piece) {
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<double> NotesWire::number(const json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// The first valid tag wins: the page's value, then the app's language, then "en". Underscores
// become hyphens before the check, so a tag is judged and returned in its hyphen form.
std::string NotesWire::language(const json* value, const std::string& appLanguage) {
    if (value && value->is_string()) {
        std::string tag(TranscribeWire::trimBlanks(value->get<std::string>()));
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (Settings::isLanguageTag(tag)) return tag;
    }
    if (Settings::isLanguageTag(appLanguage)) return appLanguage;
    return "en";
}

// Two pieces are minutes and seconds, three are hours, minutes and seconds: "[75:10]" gives 4510
// and "[1:02:03.5]" gives 3723. Minutes may exceed 59, but seconds must be two digits below 60.
// Blanks may precede the bracket, and whatever follows the closing one is ignored.
std::optional<double> NotesWire::markerSeconds(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '[') return std::nullopt;
    const size_t close = line.find(']', at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = line.substr(at + 1, close - at - 1);
    // A fraction of one to three digits is checked and then dropped, so the time is in whole
    // seconds, rounded down.
    if (size_t dot = inner.find_first_of(".,"); dot != std::string_view::npos) {
        auto fraction = inner.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3 || !allDigits(fraction)) return std::nullopt;
        inner = inner.substr(0, dot);
    }
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        size_t colon = inner.find(':', start);
        pieces.push_back(inner.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
    for (auto piece : pieces) {
        if (!allDigits(piece)) return std::nullopt;
    }
    // The pieces are digits only by now, and each is held to at most three characters before it is
    // converted, so stod neither throws nor loses precision.
    auto value = [](std::string_view piece) { return std::stod(std::string(piece)); };
    const auto seconds = pieces.back();
    if (seconds.size() != 2 || value(seconds) >= 60) return std::nullopt;
    const auto minutes = pieces[pieces.size() - 2];
    if (minutes.size() > 3) return std::nullopt;
    if (pieces.size() == 2) return value(minutes) * 60 + value(seconds);
    if (pieces[0].size() > 2) return std::nullopt;
    return value(pieces[0]) * 3600 + value(minutes) * 60 + value(seconds);
}

// Keeps as many whole lines as fit, and cuts inside a line only when the first one is already too
// long. Text within the limit comes back unchanged and without a cut time, so a cut time implies
// that something was dropped.
NotesWire::Capped NotesWire::capTranscript(std::string_view value, size_t max) {
    if (ContextTail::utf16Length(value) <= max) return {std::string(value), std::nullopt};
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        size_t end = value.find('\n', start);
        lines.push_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    size_t taken = 0, length = 0;
    for (; taken < lines.size(); ++taken) {
        // Each line but the first also pays for the break before it. With a limit of 10 and lines
        // of 4, 5 and 3 units, the first two cost 4 + 6 = 10 and the third is left out.
        const size_t cost = ContextTail::utf16Length(lines[taken]) + (taken > 0 ? 1 : 0);
        if (length + cost > max) break;
        length += cost;
    }
    if (taken > 0) {
        Capped capped;
        size_t bytes = 0;
        // The limit counts UTF-16 units but the cut is made in UTF-8 bytes, so the kept length is
        // added up again in bytes. The break after the last kept line is not included.
        for (size_t i = 0; i < taken; ++i) bytes += lines[i].size() + (i > 0 ? 1 : 0);
        capped.text = std::string(value.substr(0, bytes));
        // Searches backwards for the last kept line that opens with a marker; lines without one
        // are passed over. If no kept line has a marker, the cut time stays empty.
        for (size_t i = taken; i-- > 0;) {
            if (auto seconds = markerSeconds(lines[i])) {
                capped.cutAtSec = seconds;
                break;
            }
        }
        return capped;
    }
    // Not even the first line fits: whole code points up to the limit.
    size_t offset = 0, units = 0;
    while (offset < value.size()) {
        size_t next = offset;
        auto c = text::nextCodePoint(value, next);
        // A code point above U+FFFF takes two UTF-16 units. It is kept or dropped whole, so the
        // cut never splits a surrogate pair or a UTF-8 sequence.
        const size_t cost = c && *c > 0xFFFF ? 2 : 1;
        if (units + cost > max) break;
        units += cost;
        offset = next;
    }
    Capped capped{std::string(value.substr(0, offset)), std::nullopt};
    capped.cutAtSec = markerSeconds(capped.text);
    return capped;
}

// Only the transcript is required. A missing or unusable title, duration or language falls back to
// a default instead of refusing the request.
std::optional<NotesWire::Request> NotesWire::request(const json& args, const std::string& appLanguage) {
    if (!args.is_object()) return std::nullopt;
    auto transcript = args.find("transcript");
    if (transcript == args.end() || !transcript->is_string()) return std::nullopt;
    std::string unified;
    const std::string raw = transcript->get<std::string>();
    for (size_t i = 0; i < raw.size(); ++i) {
        // CR LF and a lone CR both become one LF, so "a\r\nb\rc" has three lines. This must come
        // before capTranscript, which splits at LF only.
        if (raw[i] == '\r') {
            unified += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            unified += raw[i];
        }
    }
    // Trimming before the cap keeps outer blanks from using up the limit, and lets a transcript of
    // blanks alone count as none.
    unified = trimmedWith(unified, isTrimmed);
    if (unified.empty()) return std::nullopt;
    Request request;
    auto capped = capTranscript(unified, maxTranscriptChars);
    request.transcript = std::move(capped.text);
    request.cutAtSec = capped.cutAtSec;
    std::string title;
    if (auto it = args.find("title"); it != args.end() && it->is_string()) title = it->get<std::string>();
    // The title limit counts grapheme clusters, so an accented letter or a joined emoji is not cut
    // in half.
    auto clusters = text::graphemeClusters(CallNotes::oneLine(title));
    for (size_t i = 0; i < clusters.size() && i < maxTitleChars; ++i) request.title += clusters[i];
    auto duration = args.find("durationSec");
    auto seconds = number(duration == args.end() ? nullptr : &*duration);
    // Zero stands for an unknown duration: a missing, infinite, NaN, zero or negative value ends
    // up there.
    request.durationSec = seconds && std::isfinite(*seconds) && *seconds > 0 ? *seconds : 0;
    auto lang = args.find("lang");
    request.lang = language(lang == args.end() ? nullptr : &*lang, appLanguage);
    return request;
}

// The bar separates the three parts of the key, so bars inside the app id become hyphens: "a|b"
// with server key "k" gives "mac-app|a-b|k". The id is limited to 256 grapheme clusters, and an
// absent or blank one becomes "unknown".
std::string NotesWire::videoKey(const std::optional<std::string>& appId, const std::string& serverKey) {
    std::string app = appId ? trimmedWith(*appId, isTrimmed) : std::string();
    std::replace(app.begin(), app.end(), '|', '-');
    auto clusters = text::graphemeClusters(app);
    if (clusters.size() > 256) {
        app.clear();
        for (size_t i = 0; i < 256; ++i) app += clusters[i];
    }
    if (app.empty()) app = "unknown";
    return "mac-app|" + app + "|" + serverKey;
}

json NotesWire::body(const Request& request, const std::string& videoKey, const std::string& deviceId) {
    return {{"transcript", request.transcript}, {"title", request.title}, {"durationSec", request.durationSec},
            {"lang", request.lang},             {"length", "short"},      {"mode", "notes"},
            {"videoKey", videoKey},             {"deviceId", deviceId}};
}

std::string_view NotesWire::rawValue(Failure failure) {
    switch (failure) {
    case Failure::consent: return "consent";
    case Failure::busy: return "busy";
    case Failure::offline: return "offline";
    case Failure::unavailable: return "unavailable";
    case Failure::cancelled: return "cancelled";
    case Failure::failed: return "failed";
    }
    return "failed";
}

// The order of the tests decides. A 401 asks for a new token whatever the code says, and a known
// code outranks the general status rules: a 503 with "not-configured" stops as unavailable, while
// a bare 503 is retried. A 429 without the global scope or a known code ends as a plain failure.
NotesWire::Outcome NotesWire::outcome(long status, const std::string& code, const std::optional<std::string>& scope) {
    if (status == 401) return Auth{};
    if ((status == 429 || code == "rate-limited") && scope == "global") return Stop{Failure::busy};
    if (code == "upstream-busy") return Stop{Failure::busy};
    if (code == "blocked-host" || code == "not-configured" || code == "invalid") return Stop{Failure::unavailable};
    if (status == 400 || status == 403 || status == 404 || status == 405) return Stop{Failure::unavailable};
    if (status == 408 || status >= 500) return Retry{Failure::failed};
    return Stop{Failure::failed};
}

std::optional<NotesWire::Outcome> NotesWire::parseEvent(const std::string& event, const std::string& data) {
    if (event != "done" && event != "error") return std::nullopt;
    // With exceptions turned off, malformed JSON gives a discarded value. It is no object, so it
    // passes the checks below as an answer without fields.
    json object = json::parse(data, nullptr, false);
    if (event == "done") {
        const json* summary = nullptr;
        std::optional<std::string> lang;
        if (object.is_object()) {
            if (auto it = object.find("summary"); it != object.end()) summary = &*it;
            if (auto it = object.find("lang"); it != object.end() && it->is_string()) lang = it->get<std::string>();
        }
        auto notes = CallNotes::parse(summary, lang ? std::optional<std::string_view>(*lang) : std::nullopt);
        // A finished answer without readable notes is final; it is not asked for again.
        if (!notes) return Stop{Failure::failed};
        return Ok{std::move(*notes)};
    }
    std::string code;
    if (object.is_object()) {
        if (auto it = object.find("code"); it != object.end() && it->is_string()) code = it->get<std::string>();
    }
    if (code == "upstream-busy") return Stop{Failure::busy};
    if (code == "upstream") return Retry{Failure::failed};
    return Stop{Failure::failed};
}

// Returns nothing while more lines are needed. Comments, blank lines and unknown fields are passed
// over, so an event is complete when its data parses, not when a blank line follows.
std::optional<NotesWire::Outcome> NotesWire::SSEReader::feed(std::string_view line) {
    if (line.size() > maxLine) return Stop{Failure::failed};
    if (line.starts_with(":")) return std::nullopt;
    if (line.starts_with("event:")) {
        event_ = std::string(TranscribeWire::trimBlanks(line.substr(6)));
        // A new event name discards data left unfinished by the event before.
        data_.clear();
        return std::nullopt;
    }
    if (!line.starts_with("data:")) return std::nullopt;
    data_ += TranscribeWire::trimBlanks(line.substr(5));
    if (data_.size() > maxData) return Stop{Failure::failed};
    json parsed = json::parse(data_, nullptr, false);
    // JSON split over several data lines fails to parse until its last piece arrives, so the
    // pieces stay collected until then. A bare number or string is never taken as complete.
    if (!parsed.is_object() && !parsed.is_array()) return std::nullopt;
    auto outcome = parseEvent(event_, data_);
    event_ = "message";
    data_.clear();
    return outcome;
}

// Ends with notes or exactly one failure. Cancellation is checked at the start, after each
// exchange and after the pause, so notes that arrive after a cancel are discarded.
NotesWire::Result NotesWire::run(const RunParts& parts) {
    auto cancelled = [&] { return parts.cancelled && parts.cancelled(); };
    if (cancelled()) return Failure::cancelled;
    bool renewed = false;
    int attempt = 0;
    while (true) {
        Outcome outcome;
        auto token = parts.token(renewed);
        if (auto* value = std::get_if<std::string>(&token)) {
            outcome = parts.send(*value);
        } else {
            outcome = std::get<Outcome>(token);
            // Auth from the token step itself means that no token could be had. It becomes final
            // here, as it would otherwise start the renewal meant for a token the service refused.
            if (std::holds_alternative<Auth>(outcome)) outcome = Stop{Failure::failed};
        }
        if (cancelled()) return Failure::cancelled;
        if (auto* ok = std::get_if<Ok>(&outcome)) return ok->notes;
        if (auto* stop = std::get_if<Stop>(&outcome)) return stop->failure;
        // Renewal happens once and uses up no attempt: a 401, a renewal, a Retry and a second
        // Retry make three sends. A second 401 ends the run. The flag stays set, so later rounds
        // also ask for a fresh token.
        if (std::holds_alternative<Auth>(outcome)) {
            if (renewed) return Failure::failed;
            renewed = true;
            continue;
        }
        const auto failure = std::get<Retry>(outcome).failure;
        // The last attempt reports its own failure and does not pause first.
        if (attempt == maxAttempts - 1) return failure;
        parts.pause();
        if (cancelled()) return Failure::cancelled;
        attempt = 1;
    }
}

json NotesWire::reply(const Result& result, std::optional<double> cutAtSec) {
    if (auto* failure = std::get_if<Failure>(&result)) return {{"ok", false}, {"code", rawValue(*failure)}};
    json out = {{"ok", true}, {"notes", std::get<CallNotes>(result).json()}};
    if (cutAtSec) out["cut"] = *cutAtSec;
    return out;
}

json NotesWire::saved(const CallNotes& notes, const std::string& lang, std::optional<double> cutAtSec) {
    json stored = notes.json();
    stored["lang"] = lang;
    if (cutAtSec) stored["cut"] = *cutAtSec;
    return stored;
}

// Stored data is checked again on reading. Unreadable notes make the whole answer null, while a
// bad language tag or a cut time that is negative or not finite is merely left out.
json NotesWire::savedReply(const json* stored) {
    if (!stored || !stored->is_object()) return nullptr;
    auto notes = CallNotes::parse(stored);
    if (!notes) return nullptr;
    json out = {{"notes", notes->json()}};
    if (auto lang = stored->find("lang"); lang != stored->end() && lang->is_string() && Settings::isLanguageTag(lang->get<std::string>())) {
        out["lang"] = *lang;
    }
    if (auto cut = stored->find("cut"); cut != stored->end() && cut->is_number()) {
        const double value = cut->get<double>();
        if (std::isfinite(value) && value >= 0) out["cut"] = value;
    }
    return out;
}

} // namespace murmelo
