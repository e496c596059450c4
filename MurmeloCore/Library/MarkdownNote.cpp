/*
 * Turns a record into Markdown text: build puts frontMatter first and adds transcriptPart under a
 * heading when it holds any text. Titles, file names, labels and paragraphs are flattened to one
 * line first and escaped second, by yamlString in the front matter and mdEscape in the body.
 * Everything is computed from the arguments, with no state kept between calls.
 */
#include "MurmeloCore/Library/MarkdownNote.h"

#include "MurmeloCore/Library/Utf16.h"
#include "MurmeloCore/Shared/DashCleanup.h"
#include "MurmeloCore/Shared/Paragraphs.h"

#include "Platform/Foundation/Text.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace murmelo {

namespace fnd = platform::foundation;

const NoteLabels NoteLabels::english{"Transcript", "Me", "Others"};
const NoteLabels NoteLabels::russian{"Расшифровка", "Я", "Собеседники"};

namespace {

bool white(char16_t u) { return Dashes::isJSWhitespace(u); }
bool asciiDigit(char16_t u) { return u >= '0' && u <= '9'; }
bool asciiAlnum(char16_t u) { return asciiDigit(u) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }

// A run gives one plain space whatever it was made of, so a tab and a line feed between two words
// become a single space. A run at either end also leaves one space, which oneLine trims.
std::u16string collapse16(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    bool previousWhite = false;
    for (char16_t u : s) {
        const bool w = white(u);
        if (w && previousWhite) continue;
        out.push_back(w ? u' ' : u);
        previousWhite = w;
    }
    return out;
}

// Keys are written without quotes, so only a lowercase ASCII letter followed by lowercase letters,
// digits or underscores is let through: "my_key2" passes, "Key", "2nd" and "a-b" do not.
bool validPropertyName(const std::string& name) {
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

} // namespace

std::string MarkdownNote::collapseSpaces(std::string_view text) { return utf16::to(collapse16(utf16::from(text))); }

std::string MarkdownNote::oneLine(std::string_view text) { return Dashes::trimJS(collapseSpaces(text)); }

std::string MarkdownNote::localDay(Date date, const TimeZone& timeZone) {
    const TimeZone::Fields f = timeZone.fields(date);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f.year, f.month, f.day);
    return buf;
}

std::string MarkdownNote::yamlString(std::string_view text) {
    std::string out = "\"";
    for (char32_t c : fnd::codePoints(text)) {
        // continue moves the outer loop to the next code point, so only characters without a short
        // escape reach the test below.
        switch (c) {
        case 0x08: out += "\\b"; continue;
        case 0x09: out += "\\t"; continue;
        case 0x0A: out += "\\n"; continue;
        case 0x0C: out += "\\f"; continue;
        case 0x0D: out += "\\r"; continue;
        case U'"': out += "\\\""; continue;
        case U'\\': out += "\\\\"; continue;
        default: break;
        }
        // Remaining controls, the Unicode line and paragraph separators and two noncharacters are
        // written as escapes. All of them fit four hex digits, so the six characters and the
        // terminator fit buf; an emoji goes out as plain UTF-8.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFE || c == 0xFFFF) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += fnd::utf8(c);
        }
    }
    out += '"';
    return out;
}

std::string MarkdownNote::mdEscape(std::string_view text, bool lineStart) {
    const std::u16string s = collapse16(utf16::from(text));
    std::u16string out;
    out.reserve(s.size() + s.size() / 8 + 4);
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = s[i];
        switch (u) {
        case u'\\': out += u"\\\\"; break;
        case u'`': case u'*': case u'_': case u'[': case u']': case u'<': case u'>': case u'|': case u'~': case u'$':
            out.push_back(u'\\');
            out.push_back(u);
            break;
        case u'#': {
            // "#tag" gets a backslash, while the "#" in "C# code" does not, since a space follows.
            // In "&#35;" the ampersand has already been escaped, which breaks the entity, so the
            // "#" stays bare.
            const bool afterEscapedAmp = out.size() >= 2 && out[out.size() - 2] == u'\\' && out.back() == u'&';
            if (i + 1 < n && !white(s[i + 1]) && !afterEscapedAmp) out.push_back(u'\\');
            out.push_back(u);
            break;
        }
        case u'%': case u'=': {
            // A single sign is ordinary text, as in "50%" or "a=b", but in a run of two or more
            // each one is escaped. i stops on the run's last unit because the loop then steps past
            // it.
            std::size_t end = i;
            while (end < n && s[end] == u) ++end;
            for (std::size_t k = i; k < end; ++k) {
                if (end - i >= 2) out.push_back(u'\\');
                out.push_back(u);
            }
            i = end - 1;
            break;
        }
        case u'&': {
            // Looks ahead for something shaped like an entity, a name or number closed by a
            // semicolon: "&amp;" gets a backslash, "AT&T" does not.
            std::size_t k = i + 1;
            if (k < n && s[k] == u'#') ++k;
            const std::size_t nameStart = k;
            while (k < n && asciiAlnum(s[k])) ++k;
            if (k > nameStart && k < n && s[k] == u';') out.push_back(u'\\');
            out.push_back(u);
            break;
        }
        default: out.push_back(u);
        }
    }
    // Works on the escaped text, so "#tag", which by now begins with a backslash, is not escaped
    // twice. "# Title" passed the loop unchanged and gets its backslash here.
    if (lineStart) {
        std::size_t first = 0;
        while (first < out.size() && white(out[first])) ++first;
        if (first < out.size()) {
            const char16_t u = out[first];
            if (u == u'#' || u == u'+' || u == u'-') {
                out.insert(first, 1, u'\\');
            } else if (asciiDigit(u)) {
                std::size_t k = first;
                while (k < out.size() && asciiDigit(out[k])) ++k;
                // Digits start a list item only when the mark after them ends the text or is
                // followed by white space: "1. Plan" becomes "1\. Plan", "1.5 km" stays.
                if (k < out.size() && (out[k] == u')' || out[k] == u'.') && (k + 1 == out.size() || white(out[k + 1])))
                    out.insert(k, 1, u'\\');
            }
        }
    }
    return utf16::to(out);
}

std::optional<std::string> MarkdownNote::primaryLanguage(const std::optional<std::string>& lang) {
    // An absent language becomes an empty code and fails the length test. Lowercasing comes before
    // the letter test, so "EN-us" gives "en".
    const std::string code = fnd::trimmed(lang.value_or(""));
    const std::string primary = fnd::lowercased(code.substr(0, code.find_first_of("-_")));
    if (primary.size() < 2 || primary.size() > 3) return std::nullopt;
    for (char c : primary) {
        if (c < 'a' || c > 'z') return std::nullopt;
    }
    return primary;
}

std::optional<std::string> MarkdownNote::noteLanguage(const std::vector<std::string>& languages,
                                                      const std::vector<StoredRow>& rows) {
    if (languages.size() == 1) return languages.front();
    std::map<std::string, int> counts;
    std::vector<std::string> order; // first occurrence order
    for (const StoredRow& row : rows) {
        if (!row.lang || row.lang->empty()) continue;
        if (counts[*row.lang]++ == 0) order.push_back(*row.lang);
    }
    if (!order.empty()) {
        const std::string* best = &order.front();
        for (const std::string& lang : order) {
            // The strict comparison keeps the earlier language on a tie: rows ru, en, en, ru count
            // two each and give ru.
            if (counts[lang] > counts[*best]) best = &lang;
        }
        return *best;
    }
    if (languages.empty()) return std::nullopt;
    return languages.front();
}

std::string MarkdownNote::frontMatter(const NoteInput& input) {
    std::vector<std::string> lines{"---"};
    if (const std::string title = oneLine(input.title); !title.empty()) lines.push_back("title: " + yamlString(title));
    if (input.fileName) {
        if (const std::string file = oneLine(*input.fileName); !file.empty()) lines.push_back("file: " + yamlString(file));
    }
    lines.push_back("date: " + localDay(input.date, input.timeZone));
    // Zero, negative, infinite and NaN durations leave the line out. The clock text is quoted
    // because YAML 1.1 can read a bare 12:34 as a base-60 number.
    if (input.durationSec && std::isfinite(*input.durationSec) && *input.durationSec > 0)
        lines.push_back("duration: " + yamlString(Paragraphs::clock(*input.durationSec)));
    if (const auto code = primaryLanguage(input.lang)) lines.push_back("language: " + yamlString(*code));
    // The note's own keys are reserved even when their line was left out above, so a property
    // cannot stand in for them. Of properties with the same name the first wins, as insert fails
    // for the later ones.
    std::set<std::string> used{"title", "file", "url", "date", "duration", "language"};
    for (const NoteProperty& property : input.properties) {
        if (!validPropertyName(property.name) || !used.insert(property.name).second) continue;
        lines.push_back(property.name + ": " + yamlString(property.value));
    }
    lines.push_back("---");
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    out += '\n';
    return out;
}

std::string MarkdownNote::transcriptPart(const NoteInput& input) {
    const bool both = Paragraphs::hasBothSources(input.rows);
    std::string out;
    bool first = true;
    for (const Paragraph& paragraph : Paragraphs::paragraphs(input.rows)) {
        const std::string body = oneLine(Paragraphs::paraText(paragraph));
        // Skipped paragraphs leave no gap, because the separator depends on whether something was
        // written before and not on the paragraph's index.
        if (body.empty()) continue;
        std::string line = "[" + Paragraphs::clock(paragraph.start) + "] ";
        if (both) {
            const std::string& label = paragraph.source == "mic" ? input.labels.me : input.labels.others;
            line += "**" + mdEscape(oneLine(label), false) + ":** ";
        }
        // The time stamp always precedes the body on its line, so line-start escaping is not
        // needed.
        line += mdEscape(body, false);
        if (!first) out += "\n\n";
        out += line;
        first = false;
    }
    return out;
}

std::string MarkdownNote::build(const NoteInput& input) {
    std::string note = frontMatter(input);
    const std::string transcript = transcriptPart(input);
    if (fnd::trimmed(transcript).empty()) return note;
    // The leading line feed follows the one that ends the front matter, which gives the empty line
    // before the heading.
    note += "\n## " + mdEscape(oneLine(input.labels.transcript), false) + "\n\n" + transcript + "\n";
    return note;
}

} // namespace murmelo
