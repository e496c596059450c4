/*
 * Finds a query in a record's title and paragraphs without regard to case or diacritics, and cuts
 * a snippet around the earliest match in the text. words splits and folds the query; hit takes
 * those words, gets the record's folded text through document and wants every word in the
 * paragraphs or the title. Folding can change a text's length, so offset maps lead from folded
 * units back to the UTF-16 units of the shown text. document keeps its work in cache_, which later
 * calls reuse, so calls on one object must not overlap.
 */
#include "MurmeloCore/Library/LibrarySearch.h"

#include "MurmeloCore/Library/Utf16.h"
#include "MurmeloCore/Shared/DashCleanup.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace murmelo {

namespace {

// ---- folding ----

void appendCodePoint(std::u16string& out, char32_t c) {
    // Code points above the Basic Multilingual Plane become a surrogate pair: U+1F600 leaves
    // 0xF600 after the subtraction, which gives 0xD83D and 0xDE00.
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

std::u32string decomposed(const icu::Normalizer2& nfd, char32_t c) {
    icu::UnicodeString d;
    // Hangul syllables decompose into letters, not into a base and marks: keep them whole.
    if ((c >= 0xAC00 && c <= 0xD7A3) || !nfd.getDecomposition(static_cast<UChar32>(c), d)) return std::u32string(1, c);
    std::u32string out;
    for (int32_t i = 0; i < d.length();) {
        const UChar32 cp = d.char32At(i);
        out.push_back(static_cast<char32_t>(cp));
        // The decomposition is UTF-16, so the step is two units for a code point outside the basic
        // plane.
        i += U16_LENGTH(cp);
    }
    return out;
}

// One code point without case and diacritics: decomposed, case-folded (full folding), decomposed
// again (a fold may bring a mark, as İ does) and stripped of non-spacing marks.
std::u16string foldCodePoint(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2& nfd = *icu::Normalizer2::getNFDInstance(status);
    std::u16string out;
    // Without the normaliser a code point folds to itself, so matching still works but is exact.
    if (U_FAILURE(status)) {
        appendCodePoint(out, c);
        return out;
    }
    for (char32_t base : decomposed(nfd, c)) {
        // Dropping the mark is what makes "й" match "и" and "ё" match "е".
        if (u_charType(static_cast<UChar32>(base)) == U_NON_SPACING_MARK) continue;
        UChar in[2], folded[32];
        int32_t inLength = 0;
        U16_APPEND_UNSAFE(in, inLength, static_cast<UChar32>(base));
        UErrorCode foldStatus = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(folded, 32, in, inLength, U_FOLD_CASE_DEFAULT, &foldStatus);
        if (U_FAILURE(foldStatus)) {
            appendCodePoint(out, base);
            continue;
        }
        for (int32_t i = 0; i < n;) {
            UChar32 f;
            U16_NEXT(folded, i, n, f);
            for (char32_t g : decomposed(nfd, static_cast<char32_t>(f))) {
                if (u_charType(static_cast<UChar32>(g)) != U_NON_SPACING_MARK) appendCodePoint(out, g);
            }
        }
    }
    return out;
}

// The fold of every code point of the Basic Multilingual Plane, built once: entry = offset << 8 | length.
struct FoldTable {
    std::vector<std::uint32_t> entries;
    std::u16string pool;

    FoldTable() : entries(0x10000) {
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                // Surrogates are no characters of their own; each stands for itself, so an
                // unpaired one still has a fold of length 1.
                entries[c] = static_cast<std::uint32_t>(pool.size()) << 8 | 1;
                pool.push_back(static_cast<char16_t>(c));
                continue;
            }
            const std::u16string f = foldCodePoint(c);
            // The length has 8 bits and the offset 24, so a single fold must stay below 256 units
            // and the pool below 2^24.
            entries[c] = static_cast<std::uint32_t>(pool.size()) << 8 | static_cast<std::uint32_t>(f.size());
            pool += f;
        }
    }

    std::u16string_view at(char16_t unit) const {
        const std::uint32_t e = entries[unit];
        // The view points into the pool and is valid as long as the table, which foldTable keeps
        // for the rest of the program.
        return std::u16string_view(pool).substr(e >> 8, e & 0xFF);
    }
};

const FoldTable& foldTable() {
    // Built on first use, which makes the first fold slower than later ones; the language
    // guarantees a single initialisation even when threads race for it.
    static const FoldTable table;
    return table;
}

// Calls emit(start, end, folded) for each code point (an unpaired surrogate counts as one).
template <typename F>
void foldEach(std::u16string_view s, F emit) {
    const FoldTable& table = foldTable();
    for (std::size_t i = 0; i < s.size();) {
        const char16_t u = s[i];
        // A valid pair lies outside the table and is folded on the spot. The bound on i + 1 lets a
        // high surrogate at the very end fall through to the table.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            const std::u16string f = foldCodePoint(c);
            emit(i, i + 2, std::u16string_view(f));
            i += 2;
        } else {
            emit(i, i + 1, table.at(u));
            ++i;
        }
    }
}

std::u16string foldText(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    foldEach(s, [&](std::size_t, std::size_t, std::u16string_view f) { out.append(f); });
    return out;
}

// Each folded unit mapped to the start of the user-perceived character it came from.
std::vector<std::int64_t> characterMap(std::u16string_view s) {
    std::vector<std::int64_t> map;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // This string aliases the caller's units without copying them, so s must stay alive while the
    // iterator is in use.
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
    std::vector<std::size_t> bounds;
    if (U_SUCCESS(status)) {
        it->setText(text);
        for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) bounds.push_back(static_cast<std::size_t>(b));
    }
    // When ICU gives no usable boundaries, every unit counts as a character of its own, so the map
    // can still be built.
    if (bounds.empty() || bounds.back() != s.size()) {
        bounds.clear();
        for (std::size_t i = 0; i <= s.size(); ++i) bounds.push_back(i);
    }
    std::size_t character = 0;
    foldEach(s, [&](std::size_t start, std::size_t, std::u16string_view f) {
        while (character + 1 < bounds.size() && bounds[character + 1] <= start) ++character;
        // One entry per folded unit: "Straße" folds to "strasse" and maps to 0, 1, 2, 3, 4, 4, 5.
        // A stripped mark adds no entry.
        map.insert(map.end(), f.size(), static_cast<std::int64_t>(bounds[character]));
    });
    // The extra entry for the end gives a match that reaches the last unit an end offset, and
    // keeps the map from being empty.
    map.push_back(static_cast<std::int64_t>(s.size()));
    return map;
}

// ---- matching ----

// First occurrence of word in text at or after from (Horspool, shifts keyed on a unit's low byte).
std::size_t findWord(std::u16string_view text, std::u16string_view word, std::size_t from = 0) {
    const std::size_t m = word.size();
    if (m == 0) return from <= text.size() ? from : std::u16string_view::npos;
    if (m == 1) return text.find(word[0], from);
    // The size test must come first, or the subtraction would wrap around.
    if (text.size() < m || from > text.size() - m) return std::u16string_view::npos;
    std::array<std::size_t, 256> shift;
    shift.fill(m);
    // The last unit is left out so that no shift is 0. For "note" the shifts are n 3, o 2, t 1 and
    // 4 for the rest. Units sharing a low byte keep the smallest shift, as later positions
    // overwrite earlier ones, so no match is skipped.
    for (std::size_t i = 0; i + 1 < m; ++i) shift[word[i] & 0xFF] = m - 1 - i;
    const char16_t last = word[m - 1];
    const char16_t* t = text.data();
    const std::size_t end = text.size() - m;
    for (std::size_t pos = from; pos <= end;) {
        const char16_t u = t[pos + m - 1];
        if (u == last && std::char_traits<char16_t>::compare(t + pos, word.data(), m - 1) == 0) return pos;
        pos += shift[u & 0xFF];
    }
    return std::u16string_view::npos;
}

bool white(char16_t u) { return Dashes::isJSWhitespace(u); }

// The same text is folded in document and cut in hit. Both must use this function, or the offsets
// would not fit the snippet.
std::u16string paragraphUnits(const Paragraph& paragraph) { return utf16::from(Paragraphs::paraText(paragraph)); }

} // namespace

LibrarySearch::Folded LibrarySearch::fold(std::u16string_view s) {
    Folded out;
    out.text = foldText(s);
    if (out.text.size() == s.size()) {
        out.map.resize(s.size() + 1);
        for (std::size_t i = 0; i <= s.size(); ++i) out.map[i] = static_cast<std::int64_t>(i);
    } else {
        out.map = characterMap(s);
    }
    return out;
}

LibrarySearch::Folded LibrarySearch::fold(std::string_view utf8) { return fold(std::u16string_view(utf16::from(utf8))); }

std::vector<LibrarySearch::Word> LibrarySearch::words(std::string_view query) {
    const std::u16string q = utf16::from(query);
    std::vector<Word> out;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) {
            Word w = foldText(std::u16string_view(q).substr(start, end - start));
            // Duplicates are compared after folding, so "Café cafe" gives one word. A piece made
            // only of marks folds to nothing and is dropped, since an empty word would match
            // everywhere.
            if (!w.empty() && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
        }
    };
    for (std::size_t i = 0; i < q.size();) {
        UChar32 c;
        std::size_t next = i;
        U16_NEXT(q.data(), next, q.size(), c);
        if (u_isUWhiteSpace(c)) {
            flush(i);
            start = next;
        }
        i = next;
    }
    flush(q.size());
    return out;
}

const LibrarySearch::Doc& LibrarySearch::document(const std::string& id, const std::string& title,
                                                  std::int64_t rowCount, const RowsReader& rows) {
    auto it = cache_.find(id);
    // The row count alone decides whether the cached paragraphs still hold. Rows changed without a
    // change in their number are seen only after forget.
    if (it != cache_.end() && it->second.rowCount == rowCount) {
        Doc& doc = it->second;
        if (doc.title != title) {
            // Only the title changed: the paragraphs and their folds stay.
            doc.title = title;
            doc.foldedTitle = foldText(utf16::from(title));
        }
        return doc;
    }
    Doc doc;
    doc.rowCount = rowCount;
    doc.title = title;
    doc.foldedTitle = foldText(utf16::from(title));
    // The rows are read only here, on a miss; a cached record costs no call to the reader.
    doc.paras = Paragraphs::paragraphs(rows ? rows() : std::vector<StoredRow>{});
    doc.paraStart.reserve(doc.paras.size());
    doc.maps.resize(doc.paras.size());
    for (std::size_t i = 0; i < doc.paras.size(); ++i) {
        // Query words are split at white space, so none contains a line feed and no match can run
        // from one paragraph into the next.
        if (i) doc.joined.push_back(u'\n');
        doc.paraStart.push_back(doc.joined.size());
        Folded f = fold(std::u16string_view(paragraphUnits(doc.paras[i])));
        doc.joined += f.text;
        // An empty map stands for offsets that are the same on both sides, which saves memory for
        // most plain text; hit tests for it before using the map.
        const bool identity = f.text.size() + 1 == f.map.size() && f.map.back() == static_cast<std::int64_t>(f.text.size());
        if (!identity) doc.maps[i] = std::move(f.map);
    }
    // The caller gets a reference into cache_, which ends when the record is forgotten.
    return cache_[id] = std::move(doc);
}

std::optional<SearchHit> LibrarySearch::hit(const std::string& id, const std::string& title, std::int64_t rowCount,
                                            const std::vector<Word>& words, const RowsReader& rows) {
    // A query of blanks finds nothing rather than every record.
    if (words.empty()) return std::nullopt;
    const Doc& doc = document(id, title, rowCount, rows);

    std::size_t best = std::u16string::npos, bestLength = 0;
    for (const Word& word : words) {
        const std::size_t at = findWord(doc.joined, word);
        if (at == std::u16string::npos) {
            // A word missing from the text may still be in the title; missing from both, it rules
            // out the record.
            if (findWord(doc.foldedTitle, word) == std::u16string::npos) return std::nullopt;
            continue;
        }
        // Only the earliest match in the text decides where the snippet lies. On a tie the word
        // that comes first in the query keeps its length.
        if (at < best) {
            best = at;
            bestLength = word.size();
        }
    }

    SearchHit hit;
    hit.id = id;
    if (best != std::u16string::npos) {
        // The last paragraph starting at or before the match: with starts 0, 12 and 30, a match at
        // 15 gives index 1, and p is 3.
        const std::size_t para =
            static_cast<std::size_t>(std::upper_bound(doc.paraStart.begin(), doc.paraStart.end(), best) - doc.paraStart.begin()) - 1;
        const std::size_t p = best - doc.paraStart[para];
        const std::u16string units = paragraphUnits(doc.paras[para]);
        std::int64_t hitStart, hitEnd;
        if (doc.maps[para].empty()) {
            hitStart = static_cast<std::int64_t>(p);
            hitEnd = static_cast<std::int64_t>(std::min(p + bestLength, units.size()));
        } else {
            const auto& map = doc.maps[para];
            hitStart = map[p];
            hitEnd = map[std::min(p + bestLength, map.size() - 1)];
        }
        hit.snippet = snippet(units, hitStart, hitEnd);
        hit.start = doc.paras[para].start;
    } else if (!doc.paras.empty()) {
        // All words were found in the title alone, so the snippet shows the opening of the first
        // paragraph around an empty hit. A record without paragraphs keeps an empty snippet and no
        // ranges.
        hit.snippet = snippet(paragraphUnits(doc.paras.front()), 0, 0);
        hit.start = doc.paras.front().start;
    }
    if (!hit.snippet.empty()) hit.ranges = ranges(words, hit.snippet);
    return hit;
}

void LibrarySearch::forget(const std::string& id) { cache_.erase(id); }

void LibrarySearch::forgetAll() { cache_.clear(); }

std::string LibrarySearch::snippet(std::u16string_view units, std::int64_t hitStart, std::int64_t hitEnd) {
    const auto count = static_cast<std::int64_t>(units.size());
    hitStart = std::clamp<std::int64_t>(hitStart, 0, count);
    hitEnd = std::clamp<std::int64_t>(hitEnd, 0, count);
    std::int64_t start = std::max<std::int64_t>(0, hitStart - reach);
    // An empty hit has nothing to centre on and gets a second reach after it. uncutEnd stays
    // unclamped so that the test below can tell whether text was really cut off.
    const std::int64_t uncutEnd = std::max(hitStart, hitEnd) + reach + (hitStart == hitEnd ? reach : 0);
    std::int64_t end = std::min(uncutEnd, count);
    auto at = [&](std::int64_t i) { return units[static_cast<std::size_t>(i)]; };
    // When the cut falls inside a word, the start moves forward to the next word, but not past the
    // hit.
    if (hitStart - reach >= 1 && !white(at(start - 1))) {
        while (start < hitStart && !white(at(start - 1))) ++start;
    }
    // The end moves back in the same way, to the blank before the cut word. If there is none after
    // the hit, the snippet ends with the hit. Testing uncutEnd first keeps at(end) within the
    // text.
    if (uncutEnd < count && hitEnd < end && !white(at(end))) {
        std::int64_t e = end;
        while (e > hitEnd && !white(at(e - 1))) --e;
        end = e > hitEnd ? e - 1 : hitEnd;
    }
    while (start < end && white(at(start))) ++start;
    while (end > start && white(at(end - 1))) --end;
    std::string out;
    if (start > 0) out += "…";
    out += utf16::to(units.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    if (end < count) out += "…";
    return out;
}

std::vector<std::vector<std::int64_t>> LibrarySearch::ranges(const std::vector<Word>& words, std::string_view snippet) {
    // The finished snippet is folded anew because its offsets differ from the paragraph's and
    // count the leading ellipsis.
    const Folded folded = fold(snippet);
    const std::size_t last = folded.map.size() - 1;
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    for (const Word& word : words) {
        if (word.empty()) continue;
        // Going on from i + 1 also finds overlapping matches: "aa" in "aaa" gives 0–2 and 1–3.
        for (std::size_t i = findWord(folded.text, word); i != std::u16string::npos; i = findWord(folded.text, word, i + 1))
            pairs.emplace_back(folded.map[i], folded.map[std::min(i + word.size(), last)]);
    }
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& [s, e] : pairs) {
        // Sorted pairs that overlap or touch become one, so 0–2 and 1–3 give 0–3, and the result
        // is ascending with gaps between its ranges.
        if (!out.empty() && s <= out.back()[1]) {
            out.back()[1] = std::max(out.back()[1], e);
        } else {
            out.push_back({s, e});
        }
    }
    return out;
}

} // namespace murmelo
