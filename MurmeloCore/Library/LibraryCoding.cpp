/*
 * Turns library records, rows, references, search hits and JSON value trees into JSON text and
 * back. Writing builds a Json tree with the toJson() overloads and dumps it; reading parses the
 * text and walks the tree with the ...From() functions, handing down a path so that an error can
 * name the member at fault. Rows, references and hits are read strictly: a missing or misfit
 * required member throws. A LibraryMeta insists only on its id and start date, and its other
 * members fall back to none or a default. Dates and value trees go through LibraryCoding in both
 * directions.
 */
#include "MurmeloCore/Library/LibraryCoding.h"

#include <cmath>
#include <limits>

namespace murmelo {

using platform::foundation::Json;
using Kind = LibraryDecodingError::Kind;

namespace {

// ---- writing ----

Json number(double value, const char* what) {
    // JSON has no notation for NaN or infinity, so such a value stops the whole encoding with an
    // error that names the field.
    if (!std::isfinite(value)) throw LibraryEncodingError(std::string("not a finite number: ") + what);
    return Json(value);
}

Json dateJson(Date date) { return Json(LibraryCoding::string(date)); }

Json toJson(const AppRef& app) { return Json{{"id", app.id}, {"name", app.name}}; }

Json toJson(const FileRef& file) {
    return Json{{"bytes", file.bytes},
                {"durationSec", number(file.durationSec, "file.durationSec")},
                {"ext", file.ext},
                {"fingerprint", file.fingerprint},
                {"name", file.name},
                {"video", file.video}};
}

Json toJson(const NoteRef& note) {
    return Json{{"name", note.name},
                {"place", std::string(rawValue(note.place))},
                {"sha256", note.sha256},
                {"writtenAt", dateJson(note.writtenAt)}};
}

Json toJson(const StoredRow& row) {
    Json j = Json::object();
    j["end"] = number(row.end, "end");
    j["id"] = row.id;
    // An unset optional is left out rather than written as null; optionalStringAt() reads both as
    // none.
    if (row.lang) j["lang"] = *row.lang;
    j["source"] = row.source;
    if (row.speaker) j["speaker"] = *row.speaker;
    j["start"] = number(row.start, "start");
    j["text"] = row.text;
    return j;
}

Json toJson(const SearchHit& hit) {
    // Starts as an explicit empty array: a default Json is null, and member() would refuse that
    // when the hit is read back.
    Json ranges = Json::array();
    // Each range becomes an inner array, as in [[0,4],[10,13]], the nesting hitFrom() expects.
    for (const auto& range : hit.ranges) ranges.push_back(Json(range));
    return Json{{"id", hit.id}, {"ranges", ranges}, {"snippet", hit.snippet}, {"start", number(hit.start, "start")}};
}

// Optional members are written only when set, the others in every record. metaFrom() is the
// counterpart: a key added or renamed here must be changed there too, where an unknown or absent
// key raises no error but quietly yields the default.
Json toJson(const LibraryMeta& m) {
    Json j = Json::object();
    if (m.app) j["app"] = toJson(*m.app);
    if (m.awayNote) j["awayNote"] = toJson(*m.awayNote);
    j["both"] = m.both;
    j["durationSec"] = number(m.durationSec, "durationSec");
    if (m.endedAt) j["endedAt"] = dateJson(*m.endedAt);
    if (m.engine) j["engine"] = *m.engine;
    if (m.file) j["file"] = toJson(*m.file);
    j["id"] = m.id;
    j["kind"] = std::string(rawValue(m.kind));
    j["languages"] = m.languages;
    if (m.mic) j["mic"] = *m.mic;
    if (m.note) j["note"] = toJson(*m.note);
    // A null payload is no payload: written as absent, it reads back as it is held.
    if (m.notes && !m.notes->isNull()) j["notes"] = LibraryCoding::json(*m.notes);
    if (m.progressSec) j["progressSec"] = number(*m.progressSec, "progressSec");
    j["rowCount"] = m.rowCount;
    if (m.speakerNames) j["speakerNames"] = *m.speakerNames;
    j["startedAt"] = dateJson(m.startedAt);
    j["status"] = std::string(rawValue(m.status));
    j["title"] = m.title;
    j["titleSource"] = std::string(rawValue(m.titleSource));
    j["v"] = m.v;
    return j;
}

std::string dump(const Json& j) { return platform::foundation::dumpJson(j); }

// ---- reading ----

std::string childPath(const std::string& path, std::string_view key) {
    // "file" and "bytes" give "file.bytes"; at the root the path is empty and the key stands
    // alone. Inside an index the path begins with the position, as in "[2].file".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

const char* typeName(const Json& j) { return j.type_name(); }

// The member of a strict object: present, not null, of the wanted kind.
const Json& member(const Json& object, std::string_view key, const std::string& path) {
    auto it = object.find(std::string(key));
    if (it == object.end())
        throw LibraryDecodingError(Kind::keyNotFound, childPath(path, key), "no value for key \"" + std::string(key) + "\"");
    // Null is reported as a kind of its own, so a caller can tell it from an absent key.
    if (it->is_null())
        throw LibraryDecodingError(Kind::valueNotFound, childPath(path, key), "null for key \"" + std::string(key) + "\"");
    // The reference points into `object` and is valid only as long as that tree lives.
    return *it;
}

// Being noreturn, it lets callers go on after the check as if the type were proven.
[[noreturn]] void wrongType(const std::string& path, const char* wanted, const Json& got) {
    throw LibraryDecodingError(Kind::typeMismatch, path, std::string("expected ") + wanted + ", found " + typeName(got));
}

void requireObject(const Json& j, const std::string& path) {
    if (!j.is_object()) wrongType(path, "an object", j);
}

std::string stringAt(const Json& object, std::string_view key, const std::string& path) {
    const Json& j = member(object, key, path);
    if (!j.is_string()) wrongType(childPath(path, key), "a string", j);
    return j.get<std::string>();
}

std::optional<double> asNumber(const Json& j) {
    if (!j.is_number()) return std::nullopt;
    // Integers are accepted too, so 3 and 3.0 read alike; beyond 2^53 an integer may be rounded to
    // the nearest double.
    const double d = j.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// An integer, or a whole double within the signed 64-bit range (3.0 counts, 2.5 does not).
std::optional<std::int64_t> asInteger(const Json& j) {
    // Unsigned must be tested first: is_number_integer() is also true for unsigned values, and
    // reading 9223372036854775808 as signed would wrap instead of being refused.
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        // -2^63 is itself a valid int64_t and passes. 2^63 is one past the maximum, which no
        // double represents exactly, hence >= on that side. Outside these bounds the cast would be
        // undefined.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

double numberAt(const Json& object, std::string_view key, const std::string& path) {
    const Json& j = member(object, key, path);
    // Two failures are kept apart: a value that is no number is a typeMismatch, a number that
    // cannot be held is dataCorrupted.
    if (!j.is_number()) wrongType(childPath(path, key), "a number", j);
    auto d = asNumber(j);
    if (!d) throw LibraryDecodingError(Kind::dataCorrupted, childPath(path, key), "not a finite number");
    return *d;
}

std::int64_t integerAt(const Json& object, std::string_view key, const std::string& path) {
    const Json& j = member(object, key, path);
    if (!j.is_number()) wrongType(childPath(path, key), "an integer", j);
    // 3.0 reads as 3; 2.5 passes the number check above and fails here as dataCorrupted.
    auto i = asInteger(j);
    if (!i) throw LibraryDecodingError(Kind::dataCorrupted, childPath(path, key), "not a 64-bit integer");
    return *i;
}

bool boolAt(const Json& object, std::string_view key, const std::string& path) {
    const Json& j = member(object, key, path);
    if (!j.is_boolean()) wrongType(childPath(path, key), "a Boolean", j);
    return j.get<bool>();
}

// Takes the value itself rather than its parent and key, so that it serves both dateAt(), for
// required dates, and lenient(), for the optional endedAt.
Date dateFrom(const Json& j, const std::string& path) {
    if (!j.is_string()) wrongType(path, "a date string", j);
    auto date = LibraryCoding::date(j.get_ref<const std::string&>());
    if (!date) throw LibraryDecodingError(Kind::dataCorrupted, path, "not an ISO 8601 date");
    return *date;
}

Date dateAt(const Json& object, std::string_view key, const std::string& path) {
    return dateFrom(member(object, key, path), childPath(path, key));
}

// An optional string member: absent or null is none, a string is itself, anything else fails.
std::optional<std::string> optionalStringAt(const Json& object, std::string_view key, const std::string& path) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) wrongType(childPath(path, key), "a string", *it);
    return it->get<std::string>();
}

AppRef appFrom(const Json& j, const std::string& path) {
    requireObject(j, path);
    // Braced initialisers are evaluated left to right, so with both members missing the error
    // names "id".
    return AppRef{stringAt(j, "id", path), stringAt(j, "name", path)};
}

// All six members are required. Within a record one bad member therefore costs the whole
// reference: lenient() turns the error into no file, which in turn affects the record's kind.
FileRef fileFrom(const Json& j, const std::string& path) {
    requireObject(j, path);
    FileRef f;
    f.bytes = integerAt(j, "bytes", path);
    f.durationSec = numberAt(j, "durationSec", path);
    f.ext = stringAt(j, "ext", path);
    f.fingerprint = stringAt(j, "fingerprint", path);
    f.name = stringAt(j, "name", path);
    f.video = boolAt(j, "video", path);
    return f;
}

NoteRef noteFrom(const Json& j, const std::string& path) {
    requireObject(j, path);
    NoteRef n;
    n.name = stringAt(j, "name", path);
    const std::string place = stringAt(j, "place", path);
    auto p = fromRawValue<NoteRef::Place>(place);
    // An unknown place is an error rather than a default, so a record that holds such a note reads
    // as having none.
    if (!p) throw LibraryDecodingError(Kind::dataCorrupted, childPath(path, "place"), "not a note place: " + place);
    n.place = *p;
    n.sha256 = stringAt(j, "sha256", path);
    n.writtenAt = dateAt(j, "writtenAt", path);
    return n;
}

StoredRow rowFrom(const Json& j, const std::string& path) {
    requireObject(j, path);
    StoredRow r;
    r.id = stringAt(j, "id", path);
    r.source = stringAt(j, "source", path);
    r.start = numberAt(j, "start", path);
    r.end = numberAt(j, "end", path);
    r.text = stringAt(j, "text", path);
    // Only these two may be absent or null. A value of the wrong type still fails the row, unlike
    // in a record, where lenient() would drop it.
    r.lang = optionalStringAt(j, "lang", path);
    r.speaker = optionalStringAt(j, "speaker", path);
    return r;
}

SearchHit hitFrom(const Json& j, const std::string& path) {
    requireObject(j, path);
    SearchHit h;
    h.id = stringAt(j, "id", path);
    const Json& ranges = member(j, "ranges", path);
    if (!ranges.is_array()) wrongType(childPath(path, "ranges"), "an array", ranges);
    for (const Json& range : ranges) {
        if (!range.is_array()) wrongType(childPath(path, "ranges"), "an array", range);
        std::vector<std::int64_t> pair;
        for (const Json& n : range) {
            auto i = asInteger(n);
            // Here a number that is not whole, such as 2.5, is a typeMismatch, unlike in
            // integerAt(). The path names "ranges" without the position inside it.
            if (!i) wrongType(childPath(path, "ranges"), "an integer", n);
            pair.push_back(*i);
        }
        h.ranges.push_back(std::move(pair));
    }
    h.snippet = stringAt(j, "snippet", path);
    h.start = numberAt(j, "start", path);
    return h;
}

// A lenient member: what `read` makes of it, or none when it is absent, null or does not fit.
template <typename F>
auto lenient(const Json& object, std::string_view key, const std::string& path, F read)
    -> std::optional<decltype(read(object, path))> {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return std::nullopt;
    // Only decoding errors are swallowed; anything else, such as running out of memory, passes
    // through. A reader must therefore report misfits as LibraryDecodingError.
    try {
        return read(*it, childPath(path, key));
    } catch (const LibraryDecodingError&) {
        return std::nullopt;
    }
}

// The id and start date are read strictly, and without them the record is refused. What follows
// goes through lenient(), so damage to one member leaves the others intact. Order matters in two
// places: file is read before kind, and endedAt before status, because the fallbacks look at them.
LibraryMeta metaFrom(const Json& j, const std::string& path) {
    requireObject(j, path);
    LibraryMeta m;
    m.id = stringAt(j, "id", path);
    m.startedAt = dateAt(j, "startedAt", path);

    // These readers serve only lenient(), which discards the error, so it carries no path or
    // message.
    auto integer = [](const Json& x, const std::string&) {
        auto i = asInteger(x);
        if (!i) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
        return *i;
    };
    auto number = [](const Json& x, const std::string&) {
        auto d = asNumber(x);
        if (!d) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
        return *d;
    };
    auto string = [](const Json& x, const std::string&) {
        if (!x.is_string()) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
        return x.get<std::string>();
    };
    auto boolean = [](const Json& x, const std::string&) {
        if (!x.is_boolean()) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
        return x.get<bool>();
    };

    // A record without a readable version is taken to be of the current one.
    m.v = lenient(j, "v", path, integer).value_or(LibraryMeta::version);
    m.title = lenient(j, "title", path, string).value_or("");
    m.app = lenient(j, "app", path, appFrom);
    m.file = lenient(j, "file", path, fileFrom);

    const auto kind = lenient(j, "kind", path, string);
    const auto kindCase = kind ? fromRawValue<LibraryMeta::Kind>(*kind) : std::nullopt;
    // A missing or unknown kind is inferred: a record with a readable file is `file`, any other is
    // `live`. A file reference dropped as damaged thus also gives `live` here.
    m.kind = kindCase ? *kindCase : (m.file ? LibraryMeta::Kind::file : LibraryMeta::Kind::live);

    if (const auto source = lenient(j, "titleSource", path, string)) {
        // A string that names no known source counts as the user's title, whereas an absent, null
        // or non-string member counts as automatic.
        m.titleSource = fromRawValue<TitleSource>(*source).value_or(TitleSource::user);
    } else {
        m.titleSource = TitleSource::autoTitle;
    }

    m.engine = lenient(j, "engine", path, string);
    // One element that is not a string drops the whole list, so ["en", 5] reads as empty rather
    // than as ["en"].
    m.languages = lenient(j, "languages", path,
                          [](const Json& x, const std::string&) {
                              if (!x.is_array()) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
                              std::vector<std::string> out;
                              for (const Json& e : x) {
                                  if (!e.is_string()) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
                                  out.push_back(e.get<std::string>());
                              }
                              return out;
                          })
                      .value_or(std::vector<std::string>{});
    m.mic = lenient(j, "mic", path, boolean);
    // An unreadable end date becomes none, and the status fallback below then treats the recording
    // as not ended.
    m.endedAt = lenient(j, "endedAt", path, dateFrom);
    m.durationSec = lenient(j, "durationSec", path, number).value_or(0.0);

    const auto status = lenient(j, "status", path, string);
    const auto statusCase = status ? fromRawValue<LibraryStatus>(*status) : std::nullopt;
    // Without a known status the end date decides: a record that has one is done, one without is
    // interrupted. A known status is kept even if it disagrees with the end date.
    m.status = statusCase ? *statusCase : (m.endedAt ? LibraryStatus::done : LibraryStatus::interrupted);

    m.progressSec = lenient(j, "progressSec", path, number);
    m.both = lenient(j, "both", path, boolean).value_or(false);
    // A missing or unreadable count becomes 0; it is not worked out from rows here.
    m.rowCount = lenient(j, "rowCount", path, integer).value_or(0);
    m.note = lenient(j, "note", path, noteFrom);
    m.awayNote = lenient(j, "awayNote", path, noteFrom);
    // "notes": null is no call notes (lenient() already answers none for it).
    m.notes = lenient(j, "notes", path, [](const Json& x, const std::string&) { return LibraryCoding::jsonValue(x); });
    // All or nothing, like languages: one name that is not a string discards the map. An empty
    // object is kept as an empty map, distinct from none.
    m.speakerNames = lenient(j, "speakerNames", path, [](const Json& x, const std::string&) {
        if (!x.is_object()) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
        std::map<std::string, std::string> names;
        for (const auto& [key, value] : x.items()) {
            if (!value.is_string()) throw LibraryDecodingError(Kind::typeMismatch, {}, "");
            names.emplace(key, value.get<std::string>());
        }
        return names;
    });
    return m;
}

Json parse(std::string_view text) {
    try {
        // Content after the first JSON value is a parse error too, so the text must hold exactly
        // one document.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // The JSON library's exception is translated here, so that callers see malformed text as
        // the same error type as a bad member.
        throw LibraryDecodingError(Kind::dataCorrupted, {}, std::string("not valid JSON: ") + e.what());
    }
}

} // namespace

std::string LibraryEncoder::encode(const LibraryMeta& meta) const { return dump(toJson(meta)); }

// The index is encoded as a whole: a number that is not finite in one record throws, and no text
// is returned for the others.
std::string LibraryEncoder::encode(const std::vector<LibraryMeta>& index) const {
    Json array = Json::array();
    for (const LibraryMeta& meta : index) array.push_back(toJson(meta));
    return dump(array);
}

std::string LibraryEncoder::encode(const StoredRow& row) const { return dump(toJson(row)); }
std::string LibraryEncoder::encode(const AppRef& app) const { return dump(toJson(app)); }
std::string LibraryEncoder::encode(const FileRef& file) const { return dump(toJson(file)); }
std::string LibraryEncoder::encode(const NoteRef& note) const { return dump(toJson(note)); }
std::string LibraryEncoder::encode(const SearchHit& hit) const { return dump(toJson(hit)); }
std::string LibraryEncoder::encode(const JSONValue& value) const { return dump(LibraryCoding::json(value)); }

template <>
LibraryMeta LibraryDecoder::decode<LibraryMeta>(std::string_view text) const {
    // The path starts empty, so a missing id is reported simply as "id".
    return metaFrom(parse(text), {});
}

template <>
std::vector<LibraryMeta> LibraryDecoder::decode<std::vector<LibraryMeta>>(std::string_view text) const {
    const Json j = parse(text);
    // A single record at the root is refused rather than taken as a list of one.
    if (!j.is_array()) wrongType({}, "an array", j);
    std::vector<LibraryMeta> out;
    out.reserve(j.size());
    // Lenience ends at the record: one without a valid id or start date fails the whole index,
    // with a path such as "[2].id".
    for (std::size_t i = 0; i < j.size(); ++i) out.push_back(metaFrom(j[i], "[" + std::to_string(i) + "]"));
    return out;
}

// Reads one row from a text of its own, so a failure concerns that row alone and a caller can go
// on to the next.
template <>
StoredRow LibraryDecoder::decode<StoredRow>(std::string_view text) const { return rowFrom(parse(text), {}); }
template <>
AppRef LibraryDecoder::decode<AppRef>(std::string_view text) const { return appFrom(parse(text), {}); }
template <>
FileRef LibraryDecoder::decode<FileRef>(std::string_view text) const { return fileFrom(parse(text), {}); }
template <>
NoteRef LibraryDecoder::decode<NoteRef>(std::string_view text) const { return noteFrom(parse(text), {}); }
template <>
SearchHit LibraryDecoder::decode<SearchHit>(std::string_view text) const { return hitFrom(parse(text), {}); }
template <>
JSONValue LibraryDecoder::decode<JSONValue>(std::string_view text) const {
    return LibraryCoding::jsonValue(parse(text));
}

// Its output is what date() has to accept when the document is read back; a change of format must
// be made in both.
std::string LibraryCoding::string(Date date) { return platform::foundation::iso8601(date); }

std::optional<Date> LibraryCoding::date(std::string_view text) {
    // Only the UTC form "yyyy-MM-ddTHH:mm:ss[.fff…]Z"; the shared reader also takes offsets and a
    // space for the "T", which library documents never hold.
    if (text.size() < 20 || text[10] != 'T' || text.back() != 'Z') return std::nullopt;
    // At 20 characters position 19 is the "Z" just checked. A longer text must have its fraction
    // there: with ".250" it is 24 characters long and has the dot at 19. The digits themselves are
    // left to the parser.
    if (text.size() > 20 && text[19] != '.') return std::nullopt;
    return platform::foundation::parseIso8601(text);
}

// Converts the tree by recursion, one overload per case of the variant; std::visit would not
// compile if a case were left out.
Json LibraryCoding::json(const JSONValue& value) {
    struct Visitor {
        Json operator()(bool b) const { return Json(b); }
        // A non-finite number at any depth throws. The message says "notes" whatever the position
        // in the tree, and also when the value is encoded on its own.
        Json operator()(double d) const { return number(d, "notes"); }
        Json operator()(const std::string& s) const { return Json(s); }
        Json operator()(const JSONValue::Array& a) const {
            Json out = Json::array();
            // Goes back through json() so that each element is dispatched on its own case.
            for (const JSONValue& e : a) out.push_back(LibraryCoding::json(e));
            return out;
        }
        Json operator()(const JSONValue::Object& o) const {
            // The explicit object keeps an empty one as {}; a default Json would come out as null.
            Json out = Json::object();
            for (const auto& [key, e] : o) out[key] = LibraryCoding::json(e);
            return out;
        }
        // Nulls inside a tree are written out. Only a payload that is null as a whole is left out,
        // by the toJson() of the record.
        Json operator()(std::nullptr_t) const { return Json(nullptr); }
    };
    return std::visit(Visitor{}, value.value);
}

namespace {

// Deeper documents are refused rather than read by recursion that could exhaust the stack.
constexpr int kMaxDepth = 256;

JSONValue jsonValueAt(const Json& json, int depth) {
    // The root has depth 0, so 257 arrays inside one another still pass and a 258th is refused. In
    // a record lenient() turns this error into no notes; when a value is decoded on its own it
    // reaches the caller.
    if (depth > kMaxDepth) throw LibraryDecodingError(Kind::dataCorrupted, {}, "nested too deeply");
    switch (json.type()) {
    case Json::value_t::null: return JSONValue(nullptr);
    case Json::value_t::boolean: return JSONValue(json.get<bool>());
    // All three number forms become a double, the only number a JSONValue holds. Whole numbers are
    // exact up to 2^53; 9007199254740993 reads as 9007199254740992.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return JSONValue(json.get<double>());
    case Json::value_t::string: return JSONValue(json.get<std::string>());
    case Json::value_t::array: {
        JSONValue::Array out;
        out.reserve(json.size());
        for (const Json& e : json) out.push_back(jsonValueAt(e, depth + 1));
        return JSONValue(std::move(out));
    }
    case Json::value_t::object: {
        JSONValue::Object out;
        // Members end up sorted by key, since Object is a map; the order in the text is not kept.
        // A null member stays as a null value.
        for (const auto& [key, e] : json.items()) out.emplace(key, jsonValueAt(e, depth + 1));
        return JSONValue(std::move(out));
    }
    // The remaining types, binary and discarded, do not come from parsed JSON text but can be
    // present in a Json built in code.
    default: throw LibraryDecodingError(Kind::dataCorrupted, {}, "not a JSON value");
    }
}

} // namespace

// Public entry that starts the depth count at 0. The recursion must call jsonValueAt() and not
// this, or the count would restart at each level and the limit would not take effect.
JSONValue LibraryCoding::jsonValue(const Json& json) { return jsonValueAt(json, 0); }

} // namespace murmelo
