/*
 * Helpers for text clean-up, segment lookup and outcome conversion. The two text clean-ups decode
 * to code points, filter or cut there and encode back to UTF-8 at the end, so a multi-byte
 * character is tested and removed as a whole.
 */
#include "Ondrel/Core/EngineExtensions.h"

#include "Ondrel/Core/Constants.h"
#include "Platform/Foundation/Text.h"
#include "QuarnelCore/SystemInfo.h"

namespace ondrel {

namespace fnd = platform::foundation;

// "Well-known,  Fact!" becomes "well known fact". The blank test looks at the last character kept,
// not the last one read, so "a - b" also ends up as "a b": the hyphen turns into a blank and joins
// the run.
std::string normalized(std::string_view text) {
    std::u32string points = fnd::codePoints(fnd::lowercased(text));
    std::u32string kept;
    kept.reserve(points.size());
    for (char32_t c : points) {
        // Hyphens become blanks before punctuation goes, so hyphenated words stay apart.
        if (c == U'-') c = U' ';
        else if (fnd::isPunctuation(c)) continue;
        // A run of blanks becomes one.
        if (c == U' ' && !kept.empty() && kept.back() == U' ') continue;
        kept.push_back(c);
    }
    return fnd::trimmed(fnd::utf8(kept));
}

std::string trimmingSpecialTokenCharacters(std::string_view text) {
    const auto& special = Constants::specialTokenCharacters();
    std::u32string points = fnd::codePoints(text);
    // The two ends close in on each other: "<|en|>" leaves "en". If the text has nothing but
    // special characters, begin reaches end, the second loop does not run and the result is empty.
    size_t begin = 0;
    size_t end = points.size();
    while (begin < end && special.count(points[begin])) ++begin;
    while (end > begin && special.count(points[end - 1])) --end;
    return fnd::utf8(std::u32string_view(points).substr(begin, end - begin));
}

bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
    for (const auto& candidate : segments) {
        if (candidate.start == segment.start) return true;
    }
    return false;
}

std::vector<std::optional<TranscriptionResults>> toOptionalArrays(const std::vector<FileTranscriptionOutcome>& outcomes) {
    std::vector<std::optional<TranscriptionResults>> out;
    out.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        // Copying the list copies shared pointers, so the output refers to the same result objects
        // as the outcomes. The exception of a failed file is not carried over; read it from the
        // outcome first if it is needed.
        if (const auto* results = std::get_if<TranscriptionResults>(&outcome)) out.emplace_back(*results);
        else out.emplace_back(std::nullopt);
    }
    return out;
}

std::string resolveAbsolutePath(std::string_view path) { return quarnel::FileManager::resolveAbsolutePath(path); }

} // namespace ondrel
