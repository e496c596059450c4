#pragma once
// The Markdown note of a record (also its "md" export): a YAML front matter, then the transcript as
// time-stamped paragraphs with Markdown markup escaped. Whitespace here is the ECMAScript set
// (Dashes::isJSWhitespace), tested on single UTF-16 units.
#include "MurmeloCore/Library/LocalTime.h"
#include "MurmeloCore/Shared/StoredRow.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct NoteProperty {
    std::string name;
    std::string value;

    bool operator==(const NoteProperty&) const = default;
};

struct NoteLabels {
    std::string transcript; // the heading
    std::string me;         // microphone paragraphs
    std::string others;     // every other paragraph

    static const NoteLabels english;
    static const NoteLabels russian;

    bool operator==(const NoteLabels&) const = default;
};

struct NoteInput {
    std::string title;
    std::optional<std::string> fileName;
    Date date;
    TimeZone timeZone;
    std::optional<double> durationSec;
    std::optional<std::string> lang;
    std::vector<NoteProperty> properties;
    std::vector<StoredRow> rows;
    NoteLabels labels;

    NoteInput(std::string title, std::optional<std::string> fileName, Date date, TimeZone timeZone,
              std::optional<double> durationSec, std::optional<std::string> lang, std::vector<NoteProperty> properties,
              std::vector<StoredRow> rows, NoteLabels labels)
        : title(std::move(title)), fileName(std::move(fileName)), date(date), timeZone(std::move(timeZone)),
          durationSec(durationSec), lang(std::move(lang)), properties(std::move(properties)), rows(std::move(rows)),
          labels(std::move(labels)) {}
    NoteInput(std::string title, Date date, TimeZone timeZone, std::vector<NoteProperty> properties,
              std::vector<StoredRow> rows, NoteLabels labels)
        : NoteInput(std::move(title), std::nullopt, date, std::move(timeZone), std::nullopt, std::nullopt,
                    std::move(properties), std::move(rows), std::move(labels)) {}
};

struct MarkdownNote {
    // The front matter, then (when there is transcript text) the heading and the paragraphs.
    static std::string build(const NoteInput& input);
    // From "---" to "---" and its line break.
    static std::string frontMatter(const NoteInput& input);
    // "[mm:ss] text" paragraphs (with "**Me:**"/"**Others:**" when both sides speak), joined by an
    // empty line; no heading.
    static std::string transcriptPart(const NoteInput& input);
    // The single configured language, else the language of most rows (first seen wins a tie), else
    // the first configured one.
    static std::optional<std::string> noteLanguage(const std::vector<std::string>& languages,
                                                   const std::vector<StoredRow>& rows);
    // "en" of "en-US", "zh" of "zh_Hant"; none unless 2 or 3 ASCII letters.
    static std::optional<std::string> primaryLanguage(const std::optional<std::string>& lang);
    // A double-quoted YAML scalar.
    static std::string yamlString(std::string_view text);
    // One line of text safe for a Markdown paragraph; with lineStart also safe at a line's start.
    static std::string mdEscape(std::string_view text, bool lineStart);
    // Every run of whitespace as one space; nothing trimmed.
    static std::string collapseSpaces(std::string_view text);
    // collapseSpaces, then trimmed.
    static std::string oneLine(std::string_view text);
    // "2024-03-05": the calendar day in the zone.
    static std::string localDay(Date date, const TimeZone& timeZone);
};

} // namespace murmelo
