#pragma once
// A named searchable index for the desktop's search: items (one per library record) with a title, a
// description, their text, keywords, a creation date, a duration and an optional PNG thumbnail.
//
// On disk: one SQLite database per index name, "<folder>/<name>.sqlite" (the program uses
// $XDG_DATA_HOME/Murmelo/Search). The table "items" holds every field; the FTS5 table "items_fts"
// (tokenizer unicode61 without diacritics, rowid shared with "items") holds the searchable ones:
// title, description, text and keywords. Items never expire on their own.
//
// Every value reaches SQLite as a bound parameter: no id, title or text is ever part of SQL text.
// A query is the user's words, each searched as a phrase of plain text (quotes, "NEAR", "*", "-",
// "OR" and parentheses inside a word are text, not query syntax); all words must match.
//
// Thread contract: every function may be called from any thread; one mutex guards the connection.
// Every operation is synchronous; the library's indexer calls them from its queue "mrm.spotlight".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::search {

struct SearchableItem {
    std::string id; // unique within the index; a second item with the id replaces the first
    std::string domain;
    std::string title;
    std::string displayName;
    std::string contentDescription;
    std::string textContent;
    std::vector<std::string> keywords;
    std::chrono::system_clock::time_point contentCreationDate{};
    double duration = 0;
    std::optional<std::string> thumbnailData; // PNG bytes

    bool operator==(const SearchableItem&) const = default;
};

struct SearchResult {
    std::string id;
    std::string domain;
    std::string title;

    bool operator==(const SearchResult&) const = default;
};

class SearchIndex {
public:
    // An error text, or none on success.
    using Error = std::optional<std::string>;

    virtual ~SearchIndex() = default;

    // False when the index could not be opened: every other call then fails.
    virtual bool available() const = 0;
    // Adds the items, replacing those with the same id, in one transaction.
    virtual Error indexItems(const std::vector<SearchableItem>& items) = 0;
    virtual Error deleteItems(const std::vector<std::string>& ids) = 0;
    virtual Error deleteAll() = 0;
    // The items matching every word of the text, best first; nothing for a text without words.
    virtual std::vector<SearchResult> query(std::string_view text, std::size_t limit) const = 0;
    // The stored item, as given to indexItems.
    virtual std::optional<SearchableItem> item(std::string_view id) const = 0;
};

// The SQLite FTS5 index named `name` in `folder` (created with its missing parents). A database
// that cannot be opened or set up gives an index whose available() is false.
std::shared_ptr<SearchIndex> openSqliteIndex(const std::filesystem::path& folder, std::string_view name);

// $XDG_DATA_HOME/Murmelo/Search
std::filesystem::path standardFolder();

// The FTS5 query of the user's words: each word a quoted phrase (inner quotes doubled), joined by
// spaces; empty when the text has no word.
std::string matchExpression(std::string_view text);

} // namespace platform::search
