/*
 * Stores searchable items in one SQLite file and answers word queries over them. Each item is kept
 * twice, as a full row in items and as its searchable words in items_fts under the same rowid, so
 * a full-text match can be joined back to its item. Writes run inside one transaction that changes
 * both tables or neither, and user text reaches FTS5 only as quoted phrases. One mutex covers the
 * connection, and the private helpers expect it to be held and the database to be open. If the
 * file cannot be opened the object still exists: writes return an error and reads find nothing.
 */
#include "Platform/Search/SearchIndex.h"

#include "Platform/Foundation/BaseDirectories.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <mutex>
#include <system_error>

namespace platform::search {

namespace {

// sqlite3_close_v2 accepts a connection that still has unfinalized statements and frees it after
// the last one is finalized, where sqlite3_close would refuse.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// Finalizing also ends a read that stopped before its last row, so an early return leaves no
// statement open on the connection.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// WAL with synchronous NORMAL: a power cut may lose the last writes, never the database's
// consistency, and the library can index everything again.
constexpr const char* schema = R"(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS items(
    rowid INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    domain TEXT NOT NULL,
    title TEXT NOT NULL,
    display_name TEXT NOT NULL,
    description TEXT NOT NULL,
    text TEXT NOT NULL,
    keywords TEXT NOT NULL,
    created_ms INTEGER NOT NULL,
    duration REAL NOT NULL,
    thumbnail BLOB);
CREATE VIRTUAL TABLE IF NOT EXISTS items_fts USING fts5(
    title, description, text, keywords, tokenize = 'unicode61 remove_diacritics 2');
)";

// The name becomes a file name inside the folder: a slash would lead to another folder, and a NUL
// would cut the path short at c_str().
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Tests ASCII white space only and does not depend on the locale. Bytes of multi-byte UTF-8
// characters do not match, so no character is cut in two.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class SqliteIndex final : public SearchIndex {
public:
    // db_ is set as the last step, so an early return closes the half-prepared connection and
    // leaves the index unavailable.
    SqliteIndex(const std::filesystem::path& folder, std::string_view name) {
        if (!isPlainName(name)) return;
        std::error_code error;
        // The error is not looked at here: a folder that could not be made shows up as a failed
        // open below.
        std::filesystem::create_directories(folder, error);
        sqlite3* raw = nullptr;
        const auto file = (folder / (std::string(name) + ".sqlite")).string();
        const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                       nullptr);
        // SQLite usually hands back a handle even when opening fails, so it is owned before the
        // result code is checked.
        Database db(raw);
        if (rc != SQLITE_OK) return;
        // Waits up to 2000 ms for another connection's lock before giving up with SQLITE_BUSY. It
        // is set before the schema runs because that may need locks too.
        sqlite3_busy_timeout(db.get(), 2000);
        // Runs on each open: synchronous belongs to the connection, not to the file, and IF NOT
        // EXISTS leaves existing tables alone.
        if (sqlite3_exec(db.get(), schema, nullptr, nullptr, nullptr) != SQLITE_OK) return;
        db_ = std::move(db);
    }

    bool available() const override { return db_ != nullptr; }

    // The whole batch is one transaction, so an item that fails takes the earlier ones back with
    // it. When an id occurs twice in the batch, the later item replaces the earlier.
    Error indexItems(const std::vector<SearchableItem>& items) override {
        std::lock_guard lock(mutex_);
        if (!db_) return unavailable();
        return transaction([&]() -> Error {
            for (const auto& item : items) {
                // The id column is UNIQUE, so an older item has to go before the insert; this also
                // drops its full-text row.
                if (auto e = removeOne(item.id)) return e;
                auto insert = prepare(
                    "INSERT INTO items(id, domain, title, display_name, description, text, keywords, created_ms, "
                    "duration, thumbnail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
                if (!insert) return lastError();
                // items keeps the keywords as JSON so that item() can restore the list, while the
                // full-text row gets them joined by blanks. The list "red car", "sea" is indexed
                // as: red car sea.
                const std::string keywords = nlohmann::json(item.keywords).dump();
                // Stored in whole milliseconds; finer parts of the time are cut off.
                const auto created =
                    std::chrono::duration_cast<std::chrono::milliseconds>(item.contentCreationDate.time_since_epoch()).count();
                bindText(insert.get(), 1, item.id);
                bindText(insert.get(), 2, item.domain);
                bindText(insert.get(), 3, item.title);
                bindText(insert.get(), 4, item.displayName);
                bindText(insert.get(), 5, item.contentDescription);
                bindText(insert.get(), 6, item.textContent);
                bindText(insert.get(), 7, keywords);
                sqlite3_bind_int64(insert.get(), 8, created);
                sqlite3_bind_double(insert.get(), 9, item.duration);
                if (item.thumbnailData)
                    sqlite3_bind_blob64(insert.get(), 10, item.thumbnailData->data(), item.thumbnailData->size(),
                                        SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(insert.get(), 10);
                if (sqlite3_step(insert.get()) != SQLITE_DONE) return lastError();
                // Must be read before the next insert, which sets the connection's last rowid
                // itself. Both rows have to share this number for the join in query() and for
                // removeOne().
                const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db_.get());
                auto fts = prepare("INSERT INTO items_fts(rowid, title, description, text, keywords) VALUES (?1, ?2, ?3, ?4, ?5)");
                if (!fts) return lastError();
                sqlite3_bind_int64(fts.get(), 1, rowid);
                bindText(fts.get(), 2, item.title);
                bindText(fts.get(), 3, item.contentDescription);
                bindText(fts.get(), 4, item.textContent);
                std::string words;
                for (const auto& k : item.keywords) words += (words.empty() ? "" : " ") + k;
                bindText(fts.get(), 5, words);
                if (sqlite3_step(fts.get()) != SQLITE_DONE) return lastError();
            }
            return std::nullopt;
        });
    }

    // Ids that are not in the index are passed over without an error.
    Error deleteItems(const std::vector<std::string>& ids) override {
        std::lock_guard lock(mutex_);
        if (!db_) return unavailable();
        return transaction([&]() -> Error {
            for (const auto& id : ids)
                if (auto e = removeOne(id)) return e;
            return std::nullopt;
        });
    }

    Error deleteAll() override {
        std::lock_guard lock(mutex_);
        if (!db_) return unavailable();
        return transaction([&]() -> Error {
            for (const char* sql : {"DELETE FROM items_fts", "DELETE FROM items"}) {
                auto statement = prepare(sql);
                if (!statement || sqlite3_step(statement.get()) != SQLITE_DONE) return lastError();
            }
            return std::nullopt;
        });
    }

    // An empty list stands for no match, blank text, a zero limit and a failed statement alike. An
    // error while stepping ends the list at the rows read so far.
    std::vector<SearchResult> query(std::string_view text, std::size_t limit) const override {
        std::lock_guard lock(mutex_);
        std::vector<SearchResult> results;
        const std::string match = matchExpression(text);
        if (!db_ || match.empty() || limit == 0) return results;
        // bm25() gives better matches smaller numbers, so the plain ascending order puts the best
        // first.
        auto statement = prepare(
            "SELECT items.id, items.domain, items.title FROM items_fts JOIN items ON items.rowid = items_fts.rowid "
            "WHERE items_fts MATCH ?1 ORDER BY bm25(items_fts) LIMIT ?2");
        if (!statement) return results;
        bindText(statement.get(), 1, match);
        // SQLite reads a negative LIMIT as no limit, so the value is capped before the cast could
        // turn it negative.
        sqlite3_bind_int64(statement.get(), 2, static_cast<sqlite3_int64>(std::min<std::size_t>(limit, INT64_MAX)));
        while (sqlite3_step(statement.get()) == SQLITE_ROW)
            results.push_back({column(statement.get(), 0), column(statement.get(), 1), column(statement.get(), 2)});
        return results;
    }

    std::optional<SearchableItem> item(std::string_view id) const override {
        std::lock_guard lock(mutex_);
        if (!db_) return std::nullopt;
        auto statement = prepare(
            "SELECT id, domain, title, display_name, description, text, keywords, created_ms, duration, thumbnail "
            "FROM items WHERE id = ?1");
        if (!statement) return std::nullopt;
        bindText(statement.get(), 1, id);
        if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
        sqlite3_stmt* s = statement.get();
        SearchableItem item;
        item.id = column(s, 0);
        item.domain = column(s, 1);
        item.title = column(s, 2);
        item.displayName = column(s, 3);
        item.contentDescription = column(s, 4);
        item.textContent = column(s, 5);
        // Parsing without exceptions yields a discarded value for bad JSON. That is not an array,
        // so the item comes back without keywords instead of failing.
        auto keywords = nlohmann::json::parse(column(s, 6), nullptr, false);
        if (keywords.is_array())
            for (const auto& k : keywords)
                if (k.is_string()) item.keywords.push_back(k.get<std::string>());
        item.contentCreationDate = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(sqlite3_column_int64(s, 7))));
        item.duration = sqlite3_column_double(s, 8);
        // A NULL column means the item has no thumbnail, so the field stays unset. The bytes are
        // copied at once because SQLite owns them only until the statement moves on.
        if (sqlite3_column_type(s, 9) == SQLITE_BLOB) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, 9));
            item.thumbnailData = std::string(bytes, bytes + sqlite3_column_bytes(s, 9));
        }
        return item;
    }

private:
    static Error unavailable() { return std::string("the search index is not available"); }

    // Gives the text of the connection's latest failure, so it has to be called before another
    // SQLite call replaces it.
    Error lastError() const { return std::string(sqlite3_errmsg(db_.get())); }

    // Returns an empty pointer on failure; the caller then picks up the reason with lastError() or
    // gives an empty result.
    Statement prepare(const char* sql) const {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) return Statement(nullptr);
        return Statement(raw);
    }

    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may end before the
    // statement is stepped.
    static void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
        sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }

    // NULL becomes an empty string. The length is asked for after the text, since that call may
    // convert the value, and it keeps embedded NUL characters.
    static std::string column(sqlite3_stmt* statement, int index) {
        const auto* text = sqlite3_column_text(statement, index);
        if (!text) return {};
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
    }

    // Runs the body between BEGIN and COMMIT; a failure rolls everything back.
    template <typename Body>
    Error transaction(Body&& body) {
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens
        // before any work and not halfway through the body.
        if (sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return lastError();
        Error error = body();
        if (!error && sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
        // A failed COMMIT can leave the transaction open, so it is rolled back too. The message is
        // fetched first because ROLLBACK would replace it.
        if (!error) error = lastError();
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    }

    // Runs inside the caller's transaction. The rowid is looked up first because items_fts has no
    // id column; an unknown id counts as success.
    Error removeOne(std::string_view id) {
        auto find = prepare("SELECT rowid FROM items WHERE id = ?1");
        if (!find) return lastError();
        bindText(find.get(), 1, id);
        const int rc = sqlite3_step(find.get());
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) return lastError();
        const sqlite3_int64 rowid = sqlite3_column_int64(find.get(), 0);
        for (const char* sql : {"DELETE FROM items_fts WHERE rowid = ?1", "DELETE FROM items WHERE rowid = ?1"}) {
            auto remove = prepare(sql);
            if (!remove) return lastError();
            sqlite3_bind_int64(remove.get(), 1, rowid);
            if (sqlite3_step(remove.get()) != SQLITE_DONE) return lastError();
        }
        return std::nullopt;
    }

    // Held for a whole operation. SQLite's own mutex covers single calls only, so without this one
    // another thread's statement could land inside an open transaction.
    mutable std::mutex mutex_;
    Database db_;
};

} // namespace

// Quotes each word so that FTS5 takes AND, NOT, * or a colon as text, not as syntax; phrases side
// by side must all match. A quote inside a word is doubled: the words say "hi" become "say"
// """hi""". Blank text gives an empty expression, which query() answers with no results.
std::string matchExpression(std::string_view text) {
    std::string expression;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size()) break;
        std::string phrase = "\"";
        for (; i < text.size() && !isSpace(text[i]); ++i) {
            if (text[i] == '"') phrase += '"';
            if (text[i] != '\0') phrase += text[i];
        }
        phrase += '"';
        if (!expression.empty()) expression += ' ';
        expression += phrase;
    }
    return expression;
}

// Returns an object even when the file could not be opened; available() tells the difference.
std::shared_ptr<SearchIndex> openSqliteIndex(const std::filesystem::path& folder, std::string_view name) {
    return std::make_shared<SqliteIndex>(folder, name);
}

std::filesystem::path standardFolder() { return platform::foundation::dataHome() / "Murmelo" / "Search"; }

} // namespace platform::search
