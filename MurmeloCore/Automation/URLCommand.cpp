/*
 * Turns the text of a link into a typed command or an error, and gives commands their names, keys
 * and log labels. parse() works from the outside in: length, scheme, fragment, query, command
 * word, parameters, and last the choice of command. Values are decoded and checked before the
 * command is chosen, so a bad value is reported even when the command is unknown or would ignore
 * it. The helpers return an empty optional or an error for bad input, which parse() passes on as a
 * URLCommandError.
 */
#include "MurmeloCore/Automation/URLCommand.h"

#include "Platform/Foundation/Text.h"

#include <array>
#include <utility>
#include <vector>

namespace murmelo {

namespace {

namespace fnd = platform::foundation;

// The order is fixed: parse() reads flags[0], flags[1] and flags[2] as mic, copy and stamps.
constexpr std::array<std::string_view, 3> booleanParameters = {"mic", "copy", "stamps"};

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Full Unicode lower-casing, locale-independent; ASCII without ICU.
std::string lower(std::string_view s) {
    if (!isAscii(s)) return fnd::lowercased(s);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Returns -1 for a character that is no hex digit, which percentDecoded() tests for.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Nothing when a "%" is not followed by two hex digits or the result is not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "+" is copied as it is; a space has to come as "%20" or as itself.
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it, while
        // "%41" passes.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the whole result, since one letter can span several escapes: "%D0%96" becomes two
    // bytes but one character.
    if (!fnd::isValidUtf8(out)) return std::nullopt;
    return out;
}

// Skips every leading "/" and returns what follows up to the next "/" or the end.
std::string_view firstSegment(std::string_view s) {
    const std::size_t begin = s.find_first_not_of('/');
    if (begin == std::string_view::npos) return {};
    s.remove_prefix(begin);
    // Without a further "/", find gives npos and substr keeps everything: "//start/x" and "start"
    // both give "start".
    return s.substr(0, s.find('/'));
}

struct Parameter {
    std::string name;
    std::string value;
};

// The query's "app", "mic", "copy" and "stamps" ("timestamps") values, decoded; other names ignored.
std::variant<std::vector<Parameter>, URLCommandError> knownParameters(std::string_view query) {
    std::vector<Parameter> known;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2" or after a last "&", are passed over.
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view rawName = piece.substr(0, eq);
        // A name without "=" gets an empty value. For "app" that means no application, but for a
        // flag it is a bad value.
        const std::string_view rawValue = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        // A name that cannot be decoded stays raw, matches none of the known names and is ignored.
        std::string name = lower(percentDecoded(rawName).value_or(std::string(rawName)));
        // Renamed before the duplicate check, so "stamps=1&timestamps=1" counts as a repeat.
        if (name == "timestamps") name = "stamps";
        if (name != "app" && name != "mic" && name != "copy" && name != "stamps") continue;
        for (const Parameter& p : known) {
            // A repeated parameter fails the link, so neither value silently wins.
            if (p.name == name) return URLCommandError::badValue(name);
        }
        // Decoded after the name check, so a broken value of an ignored parameter does no harm to
        // the link.
        auto value = percentDecoded(rawValue);
        if (!value) return URLCommandError::badValue(name);
        known.push_back({std::move(name), std::move(*value)});
    }
    return known;
}

// Empty means neither yes nor no, which parse() reports as a bad value and does not take for
// false.
std::optional<bool> boolean(std::string_view value) {
    const std::string word = lower(value);
    if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
    if (word == "0" || word == "false" || word == "no" || word == "off") return false;
    return std::nullopt;
}

// The pointer leads into the vector and lasts as long as its element does. Null means absent,
// which differs from present but empty.
const std::string* find(const std::vector<Parameter>& parameters, std::string_view name) {
    for (const Parameter& p : parameters) {
        if (p.name == name) return &p.value;
    }
    return nullptr;
}

} // namespace

std::string URLCommandError::loggable(std::string_view piece) {
    static constexpr std::string_view kept = "abcdefghijklmnopqrstuvwxyz0123456789._-";
    std::string out;
    const std::string lowered = lower(piece);
    // The limit of 32 counts kept characters, so dropped ones use none of it: "Op en!" gives
    // "open".
    for (std::size_t i = 0; i < lowered.size() && out.size() < 32;) {
        const auto c = fnd::nextCodePoint(lowered, i);
        if (c && *c < 0x80 && kept.find(static_cast<char>(*c)) != std::string_view::npos)
            out.push_back(static_cast<char>(*c));
    }
    return out;
}

std::string URLCommandError::logLabel() const {
    switch (kind) {
    // The detail is empty when loggable() kept nothing of the word, and "?" stands in for it.
    case Kind::unknownCommand: return "unknown command " + (detail.empty() ? std::string("?") : detail);
    case Kind::badValue: return "bad " + detail;
    case Kind::notOurScheme: return "not a murmelo link";
    case Kind::tooLong: return "too long";
    case Kind::malformed: return "malformed";
    }
    return {};
}

URLCommand::Result URLCommand::parse(std::string_view link) {
    // Measured in bytes before anything is searched or decoded, which bounds all the later work.
    if (link.size() > maxLength) return URLCommandError::tooLong();

    const std::size_t colon = link.find(':');
    if (colon == std::string_view::npos || lower(link.substr(0, colon)) != scheme) return URLCommandError::notOurScheme();

    std::string_view rest = link.substr(colon + 1);
    // The fragment goes first, so a "?" behind "#" is not taken for the start of a query.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

    std::string_view word;
    if (path.starts_with("//")) {
        const std::string_view afterSlashes = path.substr(2);
        const std::string_view authority = afterSlashes.substr(0, afterSlashes.find('/'));
        // A command word has no user or port part, so "//a@start" and "//start:80" are refused.
        if (authority.find_first_of("@:") != std::string_view::npos) return URLCommandError::malformed();
        // After the scheme, "//start", "///start" and plain "start" all lead to the word "start".
        word = authority.empty() ? firstSegment(afterSlashes) : authority;
    } else {
        word = firstSegment(path);
    }

    auto read = knownParameters(query);
    if (auto* error = std::get_if<URLCommandError>(&read)) return *error;
    const auto& parameters = std::get<std::vector<Parameter>>(read);

    std::array<std::optional<bool>, booleanParameters.size()> flags;
    for (std::size_t i = 0; i < booleanParameters.size(); ++i) {
        const std::string* value = find(parameters, booleanParameters[i]);
        if (!value) continue;
        flags[i] = boolean(*value);
        if (!flags[i]) return URLCommandError::badValue(std::string(booleanParameters[i]));
    }
    // Stays optional, so that a start can tell "mic=0" from no mic parameter; copy and stamps fall
    // back to false.
    const std::optional<bool>& mic = flags[0];
    const bool copy = flags[1].value_or(false);
    const bool stamps = flags[2].value_or(false);

    std::optional<std::string> app;
    if (const std::string* value = find(parameters, "app")) {
        // Tested before trimming, so outer spaces count towards the length.
        if (value->find_first_not_of(appCharacters) != std::string::npos || fnd::graphemeCount(*value) > maxAppLength)
            return URLCommandError::badValue("app");
        const std::size_t b = value->find_first_not_of(' '), e = value->find_last_not_of(' ');
        // For two spaces, "Safari" and one space, b is 2 and e is 7, so 6 characters remain. A
        // value of spaces alone leaves app absent, as if it were not given.
        if (b != std::string::npos) app = value->substr(b, e - b + 1);
    }

    // Lower-cased but not percent-decoded, so "START" works and "st%61rt" is unknown.
    const std::string command = lower(word);
    const CopyFormat format = stamps ? CopyFormat::stamps : CopyFormat::plain;
    if (command.empty() || command == "show") return URLCommand{Show{}};
    if (command == "toggle") return URLCommand{Toggle{}};
    if (command == "start") return URLCommand{Start{std::move(app), mic}};
    // Stamps matter here only together with copy: "stop?stamps=1" stops without copying.
    if (command == "stop") return URLCommand{Stop{copy ? std::optional(format) : std::nullopt}};
    if (command == "copy") return URLCommand{Copy{format}};
    return URLCommandError::unknownCommand(URLCommandError::loggable(word));
}

std::string_view URLCommand::name() const {
    // Indexed by the variant's active alternative, so the order must match that of its types.
    static constexpr std::array<std::string_view, 5> names = {"start", "stop", "copy", "show", "toggle"};
    return names[value.index()];
}

std::string URLCommand::key() const {
    // The application is lower-cased, so spellings that differ in case share a key. The mic part
    // has three forms: "start|safari|1", "start|safari|0" and "start|safari|" when not given.
    if (const Start* s = as<Start>()) {
        std::string key = "start|";
        if (s->app) key += lower(*s->app);
        key += '|';
        if (s->mic) key += *s->mic ? '1' : '0';
        return key;
    }
    if (const Stop* s = as<Stop>()) return "stop|" + std::string(s->copy ? rawValue(*s->copy) : "");
    if (const Copy* c = as<Copy>()) return "copy|" + std::string(rawValue(c->format));
    return std::string(name());
}

std::string URLCommand::logLabel() const {
    // The name goes in as written; parse() has already limited its characters and length.
    if (const Start* s = as<Start>()) return s->app ? "start " + *s->app : "start";
    if (const Stop* s = as<Stop>()) return s->copy ? "stop+copy" : "stop";
    return std::string(name());
}

} // namespace murmelo
