/*
 * Merges the segments of a second transcription pass, which hears part of the audio again, into
 * those of the first. needed and from decide whether and where that pass starts; join shifts its
 * times, drops what the first pass already covered and appends the rest. The comparison uses
 * normalised words, so case and punctuation do not matter.
 */
#include "MurmeloCore/Cloud/FollowUp.h"

#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <set>

namespace murmelo {

namespace fnd = platform::foundation;

namespace {

constexpr double seamSec = 0.25;
constexpr double coveredSec = 0.5;
constexpr size_t recentWordCount = 25;
constexpr double repeatShare = 0.6;

// Lower-cased, letters, marks and decimal digits only: punctuation and case never make a word new.
std::string normalised(std::string_view word) {
    std::u32string kept;
    for (char32_t c : fnd::codePoints(fnd::lowercased(word))) {
        if (fnd::isLetter(c) || fnd::isMark(c) || fnd::isDigit(c)) kept.push_back(c);
    }
    return fnd::utf8(kept);
}

std::vector<std::string> normalisedWords(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& w : FollowUp::words(text)) {
        std::string n = normalised(w);
        if (!n.empty()) out.push_back(std::move(n));
    }
    return out;
}

bool repeats(std::string_view text, const std::set<std::string>& recent) {
    const auto words = normalisedWords(text);
    // Text without a letter, mark or digit adds nothing new and counts as a repeat.
    if (words.empty()) return true;
    const auto known = std::count_if(words.begin(), words.end(), [&](const std::string& w) { return recent.contains(w); });
    // Of four words, three known ones are enough (3 against 2.4), two are not.
    return static_cast<double>(known) >= repeatShare * static_cast<double>(words.size());
}

} // namespace

bool FollowUp::needed(std::optional<double> truncatedAt, double windowSec) {
    return truncatedAt && windowSec - slackSec > *truncatedAt;
}

// Steps back so that words around the cut are heard again, but not before the window's start.
double FollowUp::from(double truncatedAt) { return std::max(truncatedAt - rehearSec, 0.0); }

std::vector<WindowSegment> FollowUp::join(const std::vector<WindowSegment>& first,
                                          const std::vector<WindowSegment>& second, double from, double heardUntil) {
    // Takes the last segment's end as the latest one, so first must be in time order.
    const double lastEnd = first.empty() ? 0.0 : first.back().end;
    const double edge = std::max(heardUntil, lastEnd);
    const double floor = first.empty() ? -seamSec : lastEnd - seamSec;

    std::vector<std::string> heard;
    for (const WindowSegment& s : first) {
        auto w = words(s.text);
        heard.insert(heard.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
    }
    std::set<std::string> recent;
    // Only the last 25 words are compared: with 40 heard, the loop starts at index 15. An older
    // phrase said again is therefore not taken for an echo.
    for (size_t i = heard.size() > recentWordCount ? heard.size() - recentWordCount : 0; i < heard.size(); ++i) {
        std::string n = normalised(heard[i]);
        if (!n.empty()) recent.insert(std::move(n));
    }

    std::vector<WindowSegment> out = first;
    for (const WindowSegment& s : second) {
        // Times in second count from the start of its own audio; adding from puts them on the
        // first pass's scale.
        double start = s.start + from;
        const double end = s.end + from;
        if (start < edge - seamSec) {
            // With edge 20 and floor 19.75, a segment from 19.5 to 20.3 is dropped, as it reaches
            // only 0.3 past the edge. One from 19.5 to 23 goes on to the word check.
            if (start < floor && end - edge < coveredSec) continue;
            if (repeats(s.text, recent)) continue;
            // New words are kept, but their start is raised so that they overlap the first pass by
            // at most seamSec.
            start = std::max(start, floor);
        }
        out.push_back({start, end, s.text});
    }
    return out;
}

std::vector<std::string> FollowUp::words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    size_t offset = 0;
    while (offset < text.size()) {
        const size_t begin = offset;
        auto c = fnd::nextCodePoint(text, offset);
        if (c && fnd::isWhitespaceOrNewline(*c)) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            current.clear();
        } else {
            current.append(text.substr(begin, offset - begin));
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

} // namespace murmelo
