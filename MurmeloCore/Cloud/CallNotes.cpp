/*
 * Reduces a summary object of uncertain shape to bounded notes and writes notes back as JSON.
 * parse reads fields through stringAt and timeAt, which turn a missing or wrongly typed value into
 * an empty string or -1, and passes texts through cleanLine or cleanBody. json uses the same field
 * names that parse reads, so its output can be parsed again.
 */
#include "MurmeloCore/Cloud/CallNotes.h"

#include "MurmeloCore/Shared/DashCleanup.h"
#include "Platform/Foundation/Text.h"

#include <cmath>

namespace murmelo {

using Json = nlohmann::json;
namespace text = platform::foundation;

namespace {

// The Unicode White_Space property with the line breaks.
bool isBlank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Space separators and the tab.
bool isSpace(char32_t c) { return c == 0x09 || (c != 0x85 && c > 0x0D && isBlank(c) && c != 0x2028 && c != 0x2029); }

// Works on code points, since several of these spaces take more than one byte in UTF-8. Text made
// only of spaces comes out empty.
std::string trimSpaces(const std::string& value) {
    auto cps = text::codePoints(value);
    size_t first = 0, last = cps.size();
    while (first < last && isSpace(cps[first])) ++first;
    while (last > first && isSpace(cps[last - 1])) --last;
    return text::utf8(std::u32string_view(cps).substr(first, last - first));
}

// Cuts between grapheme clusters, so a letter with its combining marks is kept or dropped as a
// whole.
std::string firstChars(const std::string& value, size_t count) {
    auto clusters = text::graphemeClusters(value);
    if (clusters.size() <= count) return value;
    std::string out;
    for (size_t i = 0; i < count; ++i) out += clusters[i];
    return out;
}

std::string stringAt(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double timeAt(const Json& object) {
    auto it = object.find("t");
    if (it == object.end() || !it->is_number()) return -1;
    double t = it->get<double>();
    // Zero is a valid time, the very start of the call; negative and non-finite values become -1,
    // the mark for no time.
    return std::isfinite(t) && t >= 0 ? t : -1;
}

std::string cleanLine(std::string_view value, size_t limit, std::optional<std::string_view> lang) {
    // The limit applies to the text after blanks and dashes are cleaned. The trim comes last
    // because the cut can expose a space: "abcd efg" cut to 5 is "abcd ", then "abcd".
    return trimSpaces(firstChars(Dashes::noEmDash(CallNotes::oneLine(value), lang), limit));
}

// Like cleanLine, but keeps the line structure: line ends are unified, each line is cleaned on its
// own, and runs of empty lines are shortened.
std::string cleanBody(std::string value, std::optional<std::string_view> lang) {
    std::string unified;
    for (size_t i = 0; i < value.size(); ++i) {
        // Both "\r\n" and a lone "\r" become one "\n", so "a\r\nb\rc" turns into "a\nb\nc".
        if (value[i] == '\r') {
            unified += '\n';
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        } else {
            unified += value[i];
        }
    }
    std::string joined;
    size_t start = 0;
    // Splits before oneLine is called, because oneLine would turn the line breaks into spaces. An
    // empty line stays as an empty piece between two breaks.
    while (true) {
        size_t end = unified.find('\n', start);
        std::string line = unified.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Inside a line only the blanks count: there are no line breaks left but U+2028 and the like.
        joined += Dashes::noEmDash(CallNotes::oneLine(line), lang);
        if (end == std::string::npos) break;
        joined += '\n';
        start = end + 1;
    }
    // One pass is not enough for longer runs: five breaks become four, then three, then two. At
    // most one empty line is left between paragraphs.
    while (joined.find("\n\n\n") != std::string::npos) {
        std::string next;
        for (size_t i = 0; i < joined.size();) {
            if (joined.compare(i, 3, "\n\n\n") == 0) {
                next += "\n\n";
                i += 3;
            } else {
                next += joined[i++];
            }
        }
        joined = std::move(next);
    }
    // Trimming before the cut keeps blank lines at the start from using up the 4000 characters.
    return firstChars(text::trimmed(joined), 4000);
}

} // namespace

std::optional<CallNotes::Who> CallNotes::who(std::string_view value) {
    if (value == "me") return Who::me;
    if (value == "other") return Who::other;
    return std::nullopt;
}

std::string CallNotes::oneLine(std::string_view value) {
    std::string out, piece;
    size_t offset = 0;
    // The space is added only between two pieces, so blanks at either end leave nothing behind: "
    // a \n b " gives "a b".
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    while (offset < value.size()) {
        const size_t begin = offset;
        auto c = text::nextCodePoint(value, offset);
        if (c && isBlank(*c)) {
            flush();
        } else {
            // Bytes that do not decode to a code point are copied unchanged and count as part of
            // the piece.
            piece.append(value.substr(begin, offset - begin));
        }
    }
    flush();
    return out;
}

std::optional<CallNotes> CallNotes::parse(const Json* summary, std::optional<std::string_view> lang) {
    if (!summary || !summary->is_object()) return std::nullopt;
    CallNotes notes;
    notes.gist = cleanLine(stringAt(*summary, "gist"), 1200, lang);
    if (auto list = summary->find("decisions"); list != summary->end() && list->is_array()) {
        for (const auto& item : *list) {
            // The cap counts kept decisions, not list entries, so entries skipped for lack of text
            // do not use up a place.
            if (notes.decisions.size() >= maxDecisions) break;
            if (!item.is_object()) continue;
            auto line = cleanLine(stringAt(item, "text"), 600, lang);
            if (line.empty()) continue;
            notes.decisions.push_back({line, timeAt(item)});
        }
    }
    if (auto list = summary->find("actions"); list != summary->end() && list->is_array()) {
        for (const auto& item : *list) {
            if (notes.actions.size() >= maxActions) break;
            if (!item.is_object()) continue;
            auto line = cleanLine(stringAt(item, "text"), 600, lang);
            if (line.empty()) continue;
            Action action;
            action.text = line;
            // Cut at 41 characters, not 40: a cut at the limit itself would leave nothing for the
            // length check below to notice.
            action.owner = cleanLine(stringAt(item, "owner"), maxOwnerChars + 1, lang);
            // A longer name is dropped rather than shortened into somebody else's.
            if (text::graphemeCount(action.owner) > maxOwnerChars) action.owner.clear();
            auto whoValue = item.find("who");
            // More lenient than who(): "ME" also counts as me. A missing, non-string or unknown
            // value makes the action the other side's.
            action.who = whoValue != item.end() && whoValue->is_string() && text::lowercased(whoValue->get<std::string>(), "en") == "me"
                             ? Who::me
                             : Who::other;
            action.t = timeAt(item);
            notes.actions.push_back(std::move(action));
        }
    }
    // Decided before the follow-up is read, so a summary that holds only a follow-up message
    // yields nothing.
    if (notes.gist.empty() && notes.decisions.empty() && notes.actions.empty()) return std::nullopt;
    Json followup = Json::object();
    if (auto it = summary->find("followup"); it != summary->end() && it->is_object()) followup = *it;
    notes.followup.body = cleanBody(stringAt(followup, "body"), lang);
    notes.followup.subject = cleanLine(stringAt(followup, "subject"), 300, lang);
    return notes;
}

nlohmann::json CallNotes::json() const {
    // The lists are created as arrays up front, so an empty one is written as [] and not as null.
    nlohmann::json out = {{"gist", gist}, {"decisions", nlohmann::json::array()}, {"actions", nlohmann::json::array()},
                          {"followup", {{"subject", followup.subject}, {"body", followup.body}}}};
    for (const auto& decision : decisions) out["decisions"].push_back({{"text", decision.text}, {"t", decision.t}});
    for (const auto& action : actions) {
        out["actions"].push_back({{"who", action.who == Who::me ? "me" : "other"},
                                  {"owner", action.owner},
                                  {"text", action.text},
                                  {"t", action.t}});
    }
    return out;
}

} // namespace murmelo
