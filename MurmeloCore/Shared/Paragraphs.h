#pragma once
// Rows grouped into paragraphs for reading, search, export and automation, and the plain and
// clock-stamped transcript texts built from them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct StoredRow;

struct TextRow {
    std::string id;
    std::string source; // "app" or "mic"; anything else counts as not "app"
    double start = 0;
    double end = 0;
    std::string text;
    bool final = false;
    std::optional<std::string> lang;

    TextRow() = default;
    TextRow(std::string id, std::string source, double start, double end, std::string text, bool final,
            std::optional<std::string> lang = std::nullopt);
    // A stored row is final; its speaker is not carried over.
    explicit TextRow(const StoredRow& row);

    bool operator==(const TextRow&) const = default;
};

struct Paragraph {
    std::string id;     // the first row's id
    std::string key;    // the first row's grouping key
    std::string source; // the first row's source
    double start = 0;   // the first row's start
    std::string text;   // the final rows' texts, joined by single spaces
    std::string interim; // the non-final rows' texts, joined by single spaces
    std::vector<std::string> rowIds; // ids of the final rows only
    std::optional<std::string> lang; // the first final row's language

    Paragraph() = default;
    // An absent key is the source.
    Paragraph(std::string id, std::optional<std::string> key, std::string source, double start, std::string text,
              std::string interim, std::vector<std::string> rowIds, std::optional<std::string> lang = std::nullopt);

    bool operator==(const Paragraph&) const = default;
};

struct Paragraphs {
    static constexpr double gapSec = 4.0;
    static constexpr int maxWords = 70;

    using KeyOf = std::function<std::string(const TextRow&)>;
    using LinesOf = std::function<std::vector<std::string>(const Paragraph&)>;
    using LabelOf = std::function<std::optional<std::string>(const Paragraph&)>;

    // A row joins the open paragraph when its source and key match, it starts less than gapSec after
    // the previous row's reach (the later of its start and end), and the paragraph held fewer than
    // maxWords words before it. An empty key function keys by source.
    static std::vector<Paragraph> paragraphs(const std::vector<TextRow>& rows, const KeyOf& keyOf = {});
    static std::vector<Paragraph> paragraphs(const std::vector<StoredRow>& rows, const KeyOf& keyOf = {});

    // text and interim, the non-empty ones joined by a space.
    static std::string paraText(const Paragraph& paragraph);
    // Each paragraph as its lines (when given and not empty) or its paraText; lines joined by "\n",
    // paragraphs by "\n\n".
    static std::string plainText(const std::vector<Paragraph>& paragraphs, const LinesOf& lines = {});
    // "[clock] label: first line", further lines below it; paragraphs joined by "\n".
    static std::string transcriptText(const std::vector<Paragraph>& paragraphs, const LabelOf& labelOf,
                                      const LinesOf& lines = {});
    // Labels only when withSpeakers: `mic` for microphone paragraphs, `app` for every other.
    static std::string transcriptText(const std::vector<Paragraph>& paragraphs, std::string_view app,
                                      std::string_view mic, bool withSpeakers);

    // At least one "app" row and at least one row of another source.
    static bool hasBothSources(const std::vector<TextRow>& rows);
    static bool hasBothSources(const std::vector<StoredRow>& rows);

    // "mm:ss" below an hour, "h:mm:ss" from an hour on; negative and non-finite values are "00:00".
    static std::string clock(double seconds);
    // Runs of characters that are not ECMAScript white space.
    static int words(std::string_view text);
};

} // namespace murmelo
