/*
 * Takes a page request from raw JSON to the reply, as a set of functions that share no state.
 * parse checks the arguments, plan sorts the rows into source groups, unknown rows and ids that
 * need no translation, and batches cuts a list of rows into chunks. clean prepares an answer's
 * text, and reply matches the results back to the request's rows by id. Language codes are
 * compared through whisperToLocale and isSame, so that bare speech codes and full locale codes
 * meet in one form.
 */
#include "MurmeloCore/Translation/TranslationPlan.h"

#include "MurmeloCore/Shared/DashCleanup.h"
#include "MurmeloCore/Shared/Settings.h"
#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <set>

namespace murmelo {

namespace fd = platform::foundation;
using Json = nlohmann::json;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string trimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

struct Parts {
    std::string language;
    std::optional<std::string> script;
};

// Splits at "-" or "_" and drops empty pieces, so "zh_Hant_TW" gives language "zh" and script
// "hant". Everything is lowercased, which lets isSame compare with plain equality.
Parts parts(std::string_view code) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : code) {
        if (c == '-' || c == '_') {
            if (!piece.empty()) pieces.push_back(lower(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(lower(piece));
    Parts out;
    if (pieces.empty()) return out;
    out.language = pieces[0];
    // The search starts after the language, and the first piece of exactly four letters is the
    // script. Regions such as "TW" are too short, and a piece with digits fails the letter test,
    // so both are ignored.
    for (size_t i = 1; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (p.size() == 4 && std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isalpha(c); })) {
            out.script = p;
            break;
        }
    }
    return out;
}

} // namespace

std::string_view TranslationPlan::message(ParseError error) {
    return error == ParseError::tooMany ? tooManyRows : badRows;
}

// The request is accepted or refused as a whole: one malformed row rejects all of them. An empty
// rows array passes and gives a request without rows.
std::variant<TranslationPlan::Request, TranslationPlan::ParseError> TranslationPlan::parse(const Json& args) {
    if (!args.is_object()) return ParseError::bad;
    auto target = args.find("target");
    // The type is tested before get_ref, which throws when the value is not a string; the same
    // order is kept for id, text and lang below.
    if (target == args.end() || !target->is_string() || !Settings::isLanguageTag(target->get_ref<const std::string&>()))
        return ParseError::bad;
    auto rows = args.find("rows");
    if (rows == args.end() || !rows->is_array()) return ParseError::bad;
    if (rows->size() > maxRows) return ParseError::tooMany;
    Request request{target->get<std::string>(), {}};
    size_t total = 0;
    for (const auto& entry : *rows) {
        if (!entry.is_object() || entry.empty()) return ParseError::bad;
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) return ParseError::bad;
        const auto& idText = id->get_ref<const std::string&>();
        if (idText.empty() || fd::graphemeCount(idText) > maxRowIdLength) return ParseError::bad;
        auto text = entry.find("text");
        if (text == entry.end() || !text->is_string()) return ParseError::bad;
        // The total runs across all rows, so three rows of 9000 characters are refused at the
        // third (27000 > 20000). An empty text is allowed here; plan later puts it with the rows
        // that need no work.
        total += fd::graphemeCount(text->get_ref<const std::string&>());
        if (total > maxChars) return ParseError::tooMany;
        TranslationRow row{idText, text->get<std::string>(), std::nullopt};
        // An unusable lang does not refuse the row. It is dropped, and plan then files the row
        // under unknown unless its text is blank.
        auto lang = entry.find("lang");
        if (lang != entry.end() && lang->is_string() && Settings::isLanguageTag(lang->get_ref<const std::string&>()))
            row.lang = lang->get<std::string>();
        request.rows.push_back(std::move(row));
    }
    return request;
}

TranslationSkip TranslationPlan::reason(TranslationFailure failure) {
    switch (failure) {
    // A text whose language could not be identified is reported as "same", not as "failed".
    case TranslationFailure::unidentified: return TranslationSkip::same;
    case TranslationFailure::unsupported: return TranslationSkip::unsupported;
    case TranslationFailure::notInstalled: return TranslationSkip::download;
    case TranslationFailure::other: return TranslationSkip::failed;
    }
    return TranslationSkip::failed;
}

std::optional<TranslationSkip> TranslationPlan::reason(TranslationPairStatus status) {
    switch (status) {
    case TranslationPairStatus::installed: return std::nullopt;
    case TranslationPairStatus::supported: return TranslationSkip::download;
    case TranslationPairStatus::unsupported: return TranslationSkip::unsupported;
    }
    return TranslationSkip::unsupported;
}

// Maps only the bare codes "zh" and "pt", in any capitals. Everything else comes back trimmed with
// its capitals kept, so "pt-PT" stays as it is.
std::string TranslationPlan::whisperToLocale(std::string_view code) {
    const std::string trimmed = trimSpaces(code);
    const std::string lowered = lower(trimmed);
    if (lowered == "zh") return "zh-Hans";
    if (lowered == "pt") return "pt-BR";
    return trimmed;
}

// Regions are ignored, and scripts count only when both sides have one: "en-US" equals "en". Bare
// "zh" first becomes "zh-Hans" and so differs from "zh-Hant". A code without a language equals
// nothing, not even another empty one.
bool TranslationPlan::isSame(std::string_view a, std::string_view b) {
    const Parts left = parts(whisperToLocale(a));
    const Parts right = parts(whisperToLocale(b));
    if (left.language.empty() || left.language != right.language) return false;
    return !(left.script && right.script && *left.script != *right.script);
}

// Regions and scripts matter only for Chinese: "zh" with region "TW" gives "zh-Hant", and "zh"
// alone gives "zh-Hans". Other languages lose both, and "pt" always becomes "pt-BR".
std::optional<std::string> TranslationPlan::code(const std::optional<std::string>& language,
                                                 const std::optional<std::string>& script,
                                                 const std::optional<std::string>& region) {
    if (!language) return std::nullopt;
    const std::string lang = lower(*language);
    if (lang.empty()) return std::nullopt;
    if (lang == "zh") {
        if (script && lower(*script) == "hant") return "zh-Hant";
        if (region) {
            const std::string r = lower(*region);
            if (r == "tw" || r == "hk" || r == "mo") return "zh-Hant";
        }
        return "zh-Hans";
    }
    if (lang == "pt") return "pt-BR";
    return lang;
}

std::vector<std::string> TranslationPlan::languageList(const std::vector<std::string>& codes,
                                                       const std::optional<std::string>& preferred) {
    std::vector<std::string> list;
    std::set<std::string> seen;
    for (const auto& c : codes) {
        if (seen.insert(c).second) list.push_back(c);
    }
    std::sort(list.begin(), list.end()); // byte order of UTF-8 is code-point order
    if (preferred) {
        auto found = std::find(list.begin(), list.end(), *preferred);
        // Rotating moves the preferred code to the front and keeps the rest sorted: ru, de, en, de
        // with en preferred gives en, de, ru. A preferred code that is not in the list is not
        // added.
        if (found != list.end()) std::rotate(list.begin(), found, found + 1);
    }
    return list;
}

TranslationPlan::Plan TranslationPlan::plan(const std::vector<TranslationRow>& rows, std::string_view target) {
    Plan out;
    for (const auto& row : rows) {
        // Blank text is tested first, so such a row needs no translation whatever language it
        // carries.
        if (fd::trimmed(row.text).empty()) {
            out.same.push_back(row.id);
        } else if (row.lang && !row.lang->empty()) {
            if (isSame(*row.lang, target)) {
                out.same.push_back(row.id);
                continue;
            }
            const std::string source = whisperToLocale(*row.lang);
            // Groups are keyed by the exact mapped code, not by isSame, so "en-US" and "en-GB"
            // rows form separate groups. Rows keep their order within a group.
            auto group = std::find_if(out.groups.begin(), out.groups.end(), [&](const SourceGroup& g) { return g.source == source; });
            if (group == out.groups.end()) {
                out.groups.push_back({source, {}});
                // push_back may move the groups in memory and invalidate the iterator, so it is
                // taken again.
                group = out.groups.end() - 1;
            }
            group->rows.push_back(row);
        } else {
            out.unknown.push_back(row);
        }
    }
    return out;
}

std::vector<std::vector<TranslationRow>> TranslationPlan::batches(const std::vector<TranslationRow>& rows, size_t maxCount,
                                                                  size_t maxChars) {
    std::vector<std::vector<TranslationRow>> out;
    std::vector<TranslationRow> current;
    size_t count = 0;
    for (const auto& row : rows) {
        const size_t length = fd::graphemeCount(row.text);
        // A batch is closed before the row that would overflow it. With a limit of 4000, lengths
        // 3000, 900 and 200 give one batch of 3900 and a second one of 200. The test for an empty
        // batch lets a row longer than the limit through as a batch of its own, and no empty batch
        // is ever emitted.
        if (!current.empty() && !(current.size() < maxCount && count + length <= maxChars)) {
            out.push_back(std::move(current));
            // A moved-from vector has no guaranteed content, so it is cleared before reuse.
            current.clear();
            count = 0;
        }
        current.push_back(row);
        count += length;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// An answer that is blank after trimming gives none, so the caller can tell it from a real
// translation.
std::optional<std::string> TranslationPlan::clean(std::string_view text, std::string_view target) {
    const std::string trimmed = fd::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    return Dashes::noEmDash(trimmed, target);
}

Json TranslationPlan::reply(const std::vector<TranslationRow>& rows, const std::map<std::string, TranslatedRow>& results,
                            std::string_view target, const std::optional<std::string>& current) {
    Json out = Json::array();
    // The targets are compared as exact text, not with isSame. Results for a target that is no
    // longer current are dropped whole, which leaves an empty array.
    if (!current || *current != target) return out;
    for (const auto& row : rows) {
        auto found = results.find(row.id);
        out.push_back(found != results.end() ? found->second.json()
                                             : TranslatedRow::skipped(row.id, TranslationSkip::failed).json());
    }
    return out;
}

} // namespace murmelo
