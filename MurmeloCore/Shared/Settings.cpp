/*
 * Validates settings arriving as JSON and writes them back out in two forms. Loading starts from
 * the defaults and overlays the stored entry through apply(), the same path the page's changes
 * take, so a field that is missing or rejected keeps the value it had. stored() builds the saved
 * form, and json() extends it with explicit nulls for the page. apply() accepts either form,
 * because null clears both optional fields.
 */
#include "MurmeloCore/Shared/Settings.h"

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/PreferredLanguages.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace murmelo {

using Json = nlohmann::json;

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

template <typename List>
bool contains(const List& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A string among the choices, or nothing.
const std::string* choice(const Json& value, auto const& choices) {
    if (!value.is_string()) return nullptr;
    const auto& text = value.get_ref<const std::string&>();
    // The pointer refers to the string inside the JSON value, so it has to be copied before that
    // value changes or goes away.
    return contains(choices, text) ? &text : nullptr;
}

// Booleans are only JSON booleans: 0 and 1 are numbers, "true" is a string.
void applyBool(const Json& changes, const char* key, bool& field) {
    auto found = changes.find(key);
    // A missing key and a value of the wrong type both leave the field as it was.
    if (found != changes.end() && found->is_boolean()) field = found->get<bool>();
}

// A whole number; a float that holds a whole value counts (the page's numbers are doubles).
std::optional<long long> wholeNumber(const Json& value) {
    // is_number_integer is also true for unsigned numbers, so this branch has to come first. Its
    // bound rejects values that would not fit the signed result.
    if (value.is_number_unsigned()) {
        auto n = value.get<unsigned long long>();
        if (n <= 1000000) return static_cast<long long>(n);
        return std::nullopt;
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 30.0 gives 30, while 30.5 and infinity give nothing. The bound also keeps the cast
        // within range.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 1e6) return static_cast<long long>(d);
    }
    return std::nullopt;
}

} // namespace

Settings::Settings() : languages(defaultLanguages()) {}

Settings Settings::load(const platform::defaults::UserDefaults& from) {
    Settings settings;
    if (auto stored = from.dictionary(defaultsKey)) settings.apply(*stored);
    return settings;
}

void Settings::apply(const Json& changes) {
    if (!changes.is_object()) return;
    auto end = changes.end();

    if (auto v = changes.find("appId"); v != end) {
        // Anything but a string, null included, clears the application. translateTo below differs:
        // there only null clears, and an invalid value is ignored.
        if (v->is_string()) appId = v->get<std::string>();
        else appId.reset();
    }
    applyBool(changes, "mic", mic);
    // One entry that is not a string rejects the whole list, whereas an unknown code is merely
    // dropped. Order and duplicates are kept: "de", "xx", "de" becomes "de", "de".
    if (auto v = changes.find("languages"); v != end && v->is_array() &&
                                            std::all_of(v->begin(), v->end(), [](const Json& e) { return e.is_string(); })) {
        std::vector<std::string> known;
        for (const auto& entry : *v) {
            const auto& code = entry.get_ref<const std::string&>();
            if (contains(whisperLanguages, code)) known.push_back(code);
        }
        // An empty list, or one with no known code, leaves the current languages, so apply()
        // cannot empty them.
        if (!known.empty()) languages = std::move(known);
    }
    if (auto v = changes.find("theme"); v != end) {
        if (auto* text = choice(*v, themes)) theme = *text;
    }
    if (auto v = changes.find("recognition"); v != end) {
        if (auto* text = choice(*v, recognitions)) recognition = *text;
    }
    applyBool(changes, "ticker", ticker);
    applyBool(changes, "sounds", sounds);
    applyBool(changes, "autosave", autosave);
    applyBool(changes, "spotlight", spotlight);
    if (auto v = changes.find("keepDays"); v != end) {
        auto days = wholeNumber(*v);
        // The comparison uses the wide type, so the cast to int happens only for one of the listed
        // choices.
        if (days && std::find(keepDaysChoices.begin(), keepDaysChoices.end(), *days) != keepDaysChoices.end()) {
            keepDays = static_cast<int>(*days);
        }
    }
    applyBool(changes, "radar", radar);
    applyBool(changes, "captions", captions);
    if (auto v = changes.find("translateTo"); v != end) {
        if (v->is_null()) translateTo.reset();
        else if (v->is_string() && isLanguageTag(v->get_ref<const std::string&>())) translateTo = v->get<std::string>();
    }
    if (auto v = changes.find("translateView"); v != end) {
        if (auto* text = choice(*v, translateViews)) translateView = *text;
    }
    applyBool(changes, "notes", notes);
    applyBool(changes, "speakers", speakers);
}

Json Settings::stored() const {
    Json form = {
        {"mic", mic},
        {"languages", languages},
        {"theme", theme},
        {"recognition", recognition},
        {"ticker", ticker},
        {"sounds", sounds},
        {"autosave", autosave},
        {"spotlight", spotlight},
        {"keepDays", keepDays},
        {"radar", radar},
        {"captions", captions},
        {"translateView", translateView},
        {"notes", notes},
        {"speakers", speakers},
    };
    // An absent optional is left out rather than stored as null; loading begins with both unset,
    // so the result is the same.
    if (appId) form["appId"] = *appId;
    if (translateTo) form["translateTo"] = *translateTo;
    return form;
}

void Settings::save(platform::defaults::UserDefaults& to) const { to.set(defaultsKey, stored()); }

Json Settings::json() const {
    nlohmann::json form = stored();
    // Assignment adds the key that stored() left out or overwrites the one it wrote, so the page
    // finds both keys in either case.
    form["appId"] = appId ? nlohmann::json(*appId) : nlohmann::json(nullptr);
    form["translateTo"] = translateTo ? nlohmann::json(*translateTo) : nlohmann::json(nullptr);
    return form;
}

bool Settings::isLanguageTag(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (size_t from = 0;;) {
        size_t hyphen = text.find('-', from);
        // Empty pieces are kept on purpose: "en-" splits into "en" and an empty piece, which the
        // length check below rejects.
        pieces.push_back(text.substr(from, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - from));
        if (hyphen == std::string_view::npos) break;
        from = hyphen + 1;
    }
    // "zh-Hant-TW" has three pieces and passes; a fourth piece would fail whatever it held.
    if (pieces.size() > 3) return false;
    const auto first = pieces.front();
    // The first piece is stricter than the rest: two or three letters, no digits. "e" and "e1"
    // fail, while "es-419" passes because later pieces may hold digits.
    if (first.size() < 2 || first.size() > 3 || !std::all_of(first.begin(), first.end(), isAsciiLetter)) return false;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        if (piece.size() < 2 || piece.size() > 8) return false;
        if (!std::all_of(piece.begin(), piece.end(), [](char c) { return isAsciiLetter(c) || isAsciiDigit(c); })) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> Settings::defaultLanguages() {
    return defaultLanguages(platform::foundation::preferredLanguages());
}

std::vector<std::string> Settings::defaultLanguages(const std::vector<std::string>& preferred) {
    for (const auto& language : preferred) {
        std::string_view primary = language;
        size_t begin = primary.find_first_not_of('-');
        // Leading hyphens are skipped, so "-en-US" still yields "en". A text of hyphens alone
        // stays whole and matches no code.
        if (begin != std::string_view::npos) {
            primary = primary.substr(begin);
            primary = primary.substr(0, primary.find('-'));
        }
        std::string code(primary);
        // Lowercases ASCII letters without consulting the locale, so "DE-at" is looked up as "de".
        std::transform(code.begin(), code.end(), code.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        // The first match in the user's order wins and is returned alone; unsupported languages
        // ahead of it are passed over.
        if (contains(whisperLanguages, code)) return {code};
    }
    return {"en"};
}

} // namespace murmelo
