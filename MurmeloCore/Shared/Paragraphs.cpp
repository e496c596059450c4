/*
 * Folds a sequence of rows into paragraphs and renders these as text. Stored rows are first
 * converted to final text rows, so both overloads share one grouping loop. That loop looks only at
 * the open paragraph and the row before, so the order of the input decides the result. The
 * renderers take the finished paragraphs and may replace a paragraph's body through a callback,
 * with paraText as the fallback.
 */
#include "MurmeloCore/Shared/Paragraphs.h"

#include "MurmeloCore/Shared/DashCleanup.h"
#include "MurmeloCore/Shared/StoredRow.h"

#include "Platform/Foundation/Text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace murmelo {

TextRow::TextRow(std::string id, std::string source, double start, double end, std::string text, bool final,
                 std::optional<std::string> lang)
    : id(std::move(id)), source(std::move(source)), start(start), end(end), text(std::move(text)), final(final),
      lang(std::move(lang)) {}

TextRow::TextRow(const StoredRow& row)
    : TextRow(row.id, row.source, row.start, row.end, row.text, true, row.lang) {}

// Members are initialised in the order the struct declares them, so key copies source before
// source is moved from. Declaring source ahead of key would leave a defaulted key reading a
// moved-from string.
Paragraph::Paragraph(std::string id, std::optional<std::string> key, std::string source, double start, std::string text,
                     std::string interim, std::vector<std::string> rowIds, std::optional<std::string> lang)
    : id(std::move(id)), key(key ? std::move(*key) : source), source(std::move(source)), start(start),
      text(std::move(text)), interim(std::move(interim)), rowIds(std::move(rowIds)), lang(std::move(lang)) {}

namespace {

void appendSpaced(std::string& target, const std::string& text) {
    // The first text goes in without a separator, so a paragraph does not begin with a space.
    if (target.empty()) {
        target = text;
    } else {
        target += ' ';
        target += text;
    }
}

template <typename Row>
bool bothSources(const std::vector<Row>& rows) {
    bool app = false, other = false;
    for (const auto& row : rows) {
        (row.source == "app" ? app : other) = true;
        if (app && other) return true;
    }
    return false;
}

std::vector<std::string> linesOrText(const Paragraph& paragraph, const Paragraphs::LinesOf& lines) {
    if (lines) {
        std::vector<std::string> given = lines(paragraph);
        // An empty list counts as no answer, so the block has at least one line and a clock stamp
        // is not left without a body.
        if (!given.empty()) return given;
    }
    return {Paragraphs::paraText(paragraph)};
}

} // namespace

std::vector<Paragraph> Paragraphs::paragraphs(const std::vector<TextRow>& rows, const KeyOf& keyOf) {
    std::vector<Paragraph> out;
    std::optional<double> previousReach;
    for (const TextRow& row : rows) {
        std::string key = keyOf ? keyOf(row) : row.source;
        // With a previous reach of 10.0, a row starting at 13.9 joins and one starting at 14.0
        // opens a new paragraph. Words are counted before the row is added, so a paragraph holding
        // 69 words still takes a long row whole and ends above maxWords; rows are not split.
        const bool joins = !out.empty() && previousReach && row.source == out.back().source && key == out.back().key &&
                           row.start - *previousReach < gapSec &&
                           words(out.back().text) + words(out.back().interim) < maxWords;
        if (!joins) out.emplace_back(row.id, std::move(key), row.source, row.start, "", "", std::vector<std::string>{});
        Paragraph& paragraph = out.back();
        // Final and interim texts collect separately, so paraText shows a final row ahead of an
        // interim row that came before it.
        appendSpaced(row.final ? paragraph.text : paragraph.interim, row.text);
        if (row.final) {
            // An empty rowIds means this is the first final row, so the id must be pushed after
            // this check. If that row has no language, later rows do not supply one.
            if (paragraph.rowIds.empty() && row.lang) paragraph.lang = row.lang;
            paragraph.rowIds.push_back(row.id);
        }
        // The reach is that of the latest row, not the furthest in the paragraph. After rows 0 to
        // 10 and 2 to 3 it is 3, so a row starting at 7 opens a new paragraph. Taking the later of
        // start and end covers a row whose end lies before its start.
        previousReach = std::max(row.start, row.end);
    }
    return out;
}

std::vector<Paragraph> Paragraphs::paragraphs(const std::vector<StoredRow>& rows, const KeyOf& keyOf) {
    std::vector<TextRow> textRows;
    textRows.reserve(rows.size());
    for (const auto& row : rows) textRows.emplace_back(row);
    return paragraphs(textRows, keyOf);
}

std::string Paragraphs::paraText(const Paragraph& paragraph) {
    if (paragraph.text.empty()) return paragraph.interim;
    if (paragraph.interim.empty()) return paragraph.text;
    return paragraph.text + " " + paragraph.interim;
}

std::string Paragraphs::plainText(const std::vector<Paragraph>& paragraphs, const LinesOf& lines) {
    std::string out;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        if (p > 0) out += "\n\n";
        const auto block = linesOrText(paragraphs[p], lines);
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (i > 0) out += '\n';
            out += block[i];
        }
    }
    return out;
}

std::string Paragraphs::transcriptText(const std::vector<Paragraph>& paragraphs, const LabelOf& labelOf,
                                       const LinesOf& lines) {
    std::string out;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const Paragraph& paragraph = paragraphs[p];
        if (p > 0) out += '\n';
        out += '[';
        out += clock(paragraph.start);
        out += "] ";
        if (labelOf) {
            // A missing label and an empty one both leave out the colon, so the text follows the
            // clock directly.
            if (auto label = labelOf(paragraph); label && !label->empty()) out += *label + ": ";
        }
        const auto block = linesOrText(paragraph, lines);
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (i > 0) out += '\n';
            out += block[i];
        }
    }
    return out;
}

std::string Paragraphs::transcriptText(const std::vector<Paragraph>& paragraphs, std::string_view app,
                                       std::string_view mic, bool withSpeakers) {
    LabelOf labelOf;
    if (withSpeakers) {
        // The lambda owns copies of both names, so it does not depend on the storage behind the
        // views.
        labelOf = [app = std::string(app), mic = std::string(mic)](const Paragraph& p) -> std::optional<std::string> {
            return p.source == "mic" ? mic : app;
        };
    }
    // Without speakers labelOf is still empty, which the other overload tests before calling it.
    return transcriptText(paragraphs, labelOf);
}

bool Paragraphs::hasBothSources(const std::vector<TextRow>& rows) { return bothSources(rows); }
bool Paragraphs::hasBothSources(const std::vector<StoredRow>& rows) { return bothSources(rows); }

std::string Paragraphs::clock(double seconds) {
    if (!std::isfinite(seconds)) return "00:00";
    const double floored = std::floor(seconds);
    // Beyond 2^63 seconds the text is not meaningful; keep the conversion defined.
    const uint64_t total = floored <= 0 ? 0
                           : floored >= 9.2e18 ? UINT64_C(9200000000000000000)
                                               : static_cast<uint64_t>(floored);
    // 3725.9 floors to 3725, which splits into 1, 2 and 5 and prints as "1:02:05"; 59.9 prints as
    // "00:59".
    const uint64_t h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    char buffer[48];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof(buffer), "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    } else {
        std::snprintf(buffer, sizeof(buffer), "%02llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    }
    return buffer;
}

int Paragraphs::words(std::string_view text) {
    int count = 0;
    bool inWord = false;
    for (char32_t c : platform::foundation::codePoints(text)) {
        // The range check comes before the narrowing cast. Without it U+10020 would be cut to
        // U+0020 and counted as a space.
        const bool white = c <= 0xFFFF && Dashes::isJSWhitespace(static_cast<char16_t>(c));
        // A word is counted at its first character, so runs of white space and white space at
        // either end add nothing.
        if (!white && !inWord) ++count;
        inWord = !white;
    }
    return count;
}

} // namespace murmelo
