/*
 * Builds the language list from variables fetched through a caller-supplied reader; the overload
 * without arguments passes std::getenv. Every name goes through addLocale(), which cleans and
 * filters it, so the order of first appearance decides the preference.
 */
#include "Platform/Foundation/PreferredLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace platform::foundation {

namespace {

void addLocale(std::string_view locale, std::vector<std::string>& out) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
}

} // namespace

std::vector<std::string> preferredLanguages(const EnvironmentReader& environment) {
    std::vector<std::string> languages;
    if (const char* list = environment("LANGUAGE"); list != nullptr) {
        std::string_view rest(list);
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            addLocale(rest.substr(0, colon), languages);
            // Empty entries, as in "de::fr", still reach addLocale(), which ignores them.
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(name);
        if (value != nullptr && value[0] != '\0') {
            addLocale(value, languages);
            // The first non-empty variable ends the search even when it adds nothing: LC_ALL=C
            // hides LANG=de_DE.
            break;
        }
    }
    return languages;
}

std::vector<std::string> preferredLanguages() {
    return preferredLanguages([](const char* name) { return std::getenv(name); });
}

} // namespace platform::foundation
