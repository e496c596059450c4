/*
 * Holds the language names with their codes and builds the shared lookup tables. The pair array is
 * the one source: languages() maps names to codes, and languageCodes() collects the codes from
 * that map, so a new language is entered in one place. Each table is a function-local static,
 * which C++ initialises once even when several threads make the first call. Callers get const
 * references to these tables, not copies.
 */
#include "Ondrel/Core/Constants.h"

#include <utility>

namespace ondrel {

namespace {

// In table order: the first 100 names have distinct codes, the last 12 are other names for them.
const std::pair<const char*, const char*> kLanguagePairs[] = {
    {"english", "en"}, {"chinese", "zh"}, {"german", "de"}, {"spanish", "es"}, {"russian", "ru"},
    {"korean", "ko"}, {"french", "fr"}, {"japanese", "ja"}, {"portuguese", "pt"}, {"turkish", "tr"},
    {"polish", "pl"}, {"catalan", "ca"}, {"dutch", "nl"}, {"arabic", "ar"}, {"swedish", "sv"},
    {"italian", "it"}, {"indonesian", "id"}, {"hindi", "hi"}, {"finnish", "fi"}, {"vietnamese", "vi"},
    {"hebrew", "he"}, {"ukrainian", "uk"}, {"greek", "el"}, {"malay", "ms"}, {"czech", "cs"},
    {"romanian", "ro"}, {"danish", "da"}, {"hungarian", "hu"}, {"tamil", "ta"}, {"norwegian", "no"},
    {"thai", "th"}, {"urdu", "ur"}, {"croatian", "hr"}, {"bulgarian", "bg"}, {"lithuanian", "lt"},
    {"latin", "la"}, {"maori", "mi"}, {"malayalam", "ml"}, {"welsh", "cy"}, {"slovak", "sk"},
    {"telugu", "te"}, {"persian", "fa"}, {"latvian", "lv"}, {"bengali", "bn"}, {"serbian", "sr"},
    {"azerbaijani", "az"}, {"slovenian", "sl"}, {"kannada", "kn"}, {"estonian", "et"}, {"macedonian", "mk"},
    {"breton", "br"}, {"basque", "eu"}, {"icelandic", "is"}, {"armenian", "hy"}, {"nepali", "ne"},
    {"mongolian", "mn"}, {"bosnian", "bs"}, {"kazakh", "kk"}, {"albanian", "sq"}, {"swahili", "sw"},
    {"galician", "gl"}, {"marathi", "mr"}, {"punjabi", "pa"}, {"sinhala", "si"}, {"khmer", "km"},
    {"shona", "sn"}, {"yoruba", "yo"}, {"somali", "so"}, {"afrikaans", "af"}, {"occitan", "oc"},
    {"georgian", "ka"}, {"belarusian", "be"}, {"tajik", "tg"}, {"sindhi", "sd"}, {"gujarati", "gu"},
    {"amharic", "am"}, {"yiddish", "yi"}, {"lao", "lo"}, {"uzbek", "uz"}, {"faroese", "fo"},
    {"haitian creole", "ht"}, {"pashto", "ps"}, {"turkmen", "tk"}, {"nynorsk", "nn"}, {"maltese", "mt"},
    {"sanskrit", "sa"}, {"luxembourgish", "lb"}, {"myanmar", "my"}, {"tibetan", "bo"}, {"tagalog", "tl"},
    {"malagasy", "mg"}, {"assamese", "as"}, {"tatar", "tt"}, {"hawaiian", "haw"}, {"lingala", "ln"},
    {"hausa", "ha"}, {"bashkir", "ba"}, {"javanese", "jw"}, {"sundanese", "su"}, {"cantonese", "yue"},
    // other names
    {"burmese", "my"}, {"valencian", "ca"}, {"flemish", "nl"}, {"haitian", "ht"}, {"letzeburgesch", "lb"},
    {"pushto", "ps"}, {"panjabi", "pa"}, {"moldavian", "ro"}, {"moldovan", "ro"}, {"sinhalese", "si"},
    {"castilian", "es"}, {"mandarin", "zh"},
};

} // namespace

// Held as whole code points, so a caller compares decoded characters, not UTF-8 bytes.
const std::set<char32_t>& Constants::specialTokenCharacters() {
    static const std::set<char32_t> characters{U'<', U'|', U'>'};
    return characters;
}

// Built on the first call rather than at program start, so code that runs during another file's
// static initialisation can use it too.
const std::map<std::string, std::string>& Constants::languages() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> built;
        // emplace keeps the first entry if a name occurs twice. Several names may share a code:
        // "myanmar" and "burmese" both map to "my", so the map can't be turned round without
        // choosing one name.
        for (const auto& [name, code] : kLanguagePairs) built.emplace(name, code);
        return built;
    }();
    return table;
}

// Calls languages() while building, so that table is complete before this one is filled.
const std::set<std::string>& Constants::languageCodes() {
    static const std::set<std::string> codes = [] {
        std::set<std::string> built;
        // The set drops repeats: "dutch" and "flemish" both give "nl", which is stored once.
        for (const auto& [name, code] : languages()) built.insert(code);
        return built;
    }();
    return codes;
}

} // namespace ondrel
