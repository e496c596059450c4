#pragma once
// The library page's search: query words folded (case and diacritics removed), a record matches
// when every word occurs in its title or in some paragraph, and its hit carries a snippet around the
// first match with highlight ranges. Offsets are UTF-16 units, as the page measures text.
//
// Not thread-safe: the cache is used without a lock, from the store's serial queue only.
#include "MurmeloCore/Library/LibraryMeta.h"
#include "MurmeloCore/Shared/Paragraphs.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmelo {

class LibrarySearch {
public:
    // UTF-16 units of context kept before and after the match.
    static constexpr int reach = 70;

    struct Folded {
        std::u16string text;
        // For each unit of text, the offset in the unfolded text of the character it came from; one
        // more entry holding the unfolded length.
        std::vector<std::int64_t> map;
    };

    using Word = std::u16string;
    using RowsReader = std::function<std::vector<StoredRow>()>;

    LibrarySearch() = default;

    // Pieces between Unicode white space, folded; empty and repeated ones dropped.
    static std::vector<Word> words(std::string_view query);
    // The hit of one record, or none. rows is called at most once, when the record's document must
    // be built again (its row count or title changed, or it was forgotten).
    std::optional<SearchHit> hit(const std::string& id, const std::string& title, std::int64_t rowCount,
                                 const std::vector<Word>& words, const RowsReader& rows);
    void forget(const std::string& id);
    void forgetAll();

    static Folded fold(std::u16string_view text);
    static Folded fold(std::string_view utf8);
    // The text around [hitStart, hitEnd), cut at word boundaries, "…" where it was cut.
    static std::string snippet(std::u16string_view units, std::int64_t hitStart, std::int64_t hitEnd);
    // Every occurrence of every word in the snippet, merged where they touch or overlap.
    static std::vector<std::vector<std::int64_t>> ranges(const std::vector<Word>& words, std::string_view snippet);

private:
    struct Doc {
        std::int64_t rowCount = 0;
        std::string title;
        std::u16string foldedTitle;
        std::vector<Paragraph> paras;
        // The folded paragraph texts, one after another with a line feed between them (no word holds
        // one, so no match spans two paragraphs), where each begins, and each one's map when it is
        // not the identity.
        std::u16string joined;
        std::vector<std::size_t> paraStart;
        std::vector<std::vector<std::int64_t>> maps;
    };

    const Doc& document(const std::string& id, const std::string& title, std::int64_t rowCount, const RowsReader& rows);

    std::unordered_map<std::string, Doc> cache_;
};

} // namespace murmelo
