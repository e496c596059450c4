#pragma once
// The JSON form of the library's documents: the index (an array of records), each record's meta
// document and each line of a rows file. Writing: one line, keys sorted, "/" unescaped, UTF-8 as it
// is, dates as ISO 8601 UTC with milliseconds; a number that is not finite makes the write fail.
// Reading: a record needs only its "id" and "startedAt", every other broken member takes its
// default; a stored row is read strictly.
#include "MurmeloCore/Library/LibraryMeta.h"

#include "Platform/Foundation/Json.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct LibraryEncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LibraryDecodingError : std::runtime_error {
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    Kind kind;
    std::string path; // where in the document, e.g. "[3].startedAt"; empty for the top

    LibraryDecodingError(Kind kind, std::string path, const std::string& description)
        : std::runtime_error(description), kind(kind), path(std::move(path)) {}
};

class LibraryEncoder {
public:
    // Each throws LibraryEncodingError when a number is not finite.
    std::string encode(const LibraryMeta& meta) const;
    std::string encode(const std::vector<LibraryMeta>& index) const;
    std::string encode(const StoredRow& row) const; // without a line feed
    std::string encode(const AppRef& app) const;
    std::string encode(const FileRef& file) const;
    std::string encode(const NoteRef& note) const;
    std::string encode(const SearchHit& hit) const;
    std::string encode(const JSONValue& value) const;
};

class LibraryDecoder {
public:
    // T is one of the types LibraryEncoder writes; throws LibraryDecodingError (invalid JSON text
    // counts as data corrupted).
    template <typename T>
    T decode(std::string_view text) const;
};

template <> LibraryMeta LibraryDecoder::decode<LibraryMeta>(std::string_view) const;
template <> std::vector<LibraryMeta> LibraryDecoder::decode<std::vector<LibraryMeta>>(std::string_view) const;
template <> StoredRow LibraryDecoder::decode<StoredRow>(std::string_view) const;
template <> AppRef LibraryDecoder::decode<AppRef>(std::string_view) const;
template <> FileRef LibraryDecoder::decode<FileRef>(std::string_view) const;
template <> NoteRef LibraryDecoder::decode<NoteRef>(std::string_view) const;
template <> SearchHit LibraryDecoder::decode<SearchHit>(std::string_view) const;
template <> JSONValue LibraryDecoder::decode<JSONValue>(std::string_view) const;

struct LibraryCoding {
    static LibraryEncoder encoder() { return {}; }
    static LibraryDecoder decoder() { return {}; }

    // "2024-05-01T07:30:07.250Z".
    static std::string string(Date date);
    // The same text, also without the fraction; anything else is none.
    static std::optional<Date> date(std::string_view text);

    // The JSON tree of a value, for documents that carry call notes.
    static platform::foundation::Json json(const JSONValue& value); // throws LibraryEncodingError
    static JSONValue jsonValue(const platform::foundation::Json& json);
};

} // namespace murmelo
