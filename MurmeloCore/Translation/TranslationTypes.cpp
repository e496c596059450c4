/*
 * Gives the translation enums their text forms, writes a row's outcome as JSON for the page, and
 * reads the two switches from an optional override. The names from rawValue(TranslationSkip) end
 * up in that JSON as the reason, so changing one changes what the page receives.
 */
#include "MurmeloCore/Translation/TranslationTypes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace murmelo {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Both sides are lowercased, so "OFF" selects off. An absent, empty or unknown override falls back
// to the build value without an error.
template <typename Enum, size_t N>
Enum resolveFrom(Enum build, const std::optional<std::string>& override,
                 const std::array<std::pair<Enum, std::string_view>, N>& cases) {
    if (!override) return build;
    const std::string wanted = lower(*override);
    for (const auto& [value, raw] : cases) {
        if (lower(raw) == wanted) return value;
    }
    return build;
}

} // namespace

std::string_view rawValue(TranslationSkip skip) {
    switch (skip) {
    case TranslationSkip::same: return "same";
    case TranslationSkip::unsupported: return "unsupported";
    case TranslationSkip::download: return "download";
    case TranslationSkip::failed: return "failed";
    }
    // Reached only by a value outside the enum, as each case returns above.
    return "failed";
}

std::string_view rawValue(TranslationPairStatus status) {
    switch (status) {
    case TranslationPairStatus::installed: return "installed";
    case TranslationPairStatus::supported: return "supported";
    case TranslationPairStatus::unsupported: return "unsupported";
    }
    return "unsupported";
}

// Absent fields are left out, not written as null.
nlohmann::json TranslatedRow::json() const {
    nlohmann::json form = {{"id", id}};
    if (text) form["text"] = *text;
    if (reason) {
        form["reason"] = rawValue(*reason);
        // A from value set with any other reason is kept in the row but not sent.
        if (from && (*reason == TranslationSkip::unsupported || *reason == TranslationSkip::download)) form["from"] = *from;
    }
    return form;
}

TranslationMode resolve(TranslationMode build, const std::optional<std::string>& override) {
    // The template arguments are spelled out because the nested braces give the compiler nothing
    // to deduce N from; N must match the number of cases listed.
    return resolveFrom<TranslationMode, 2>(
        build, override, {{{TranslationMode::hostWindow, "hostWindow"}, {TranslationMode::off, "off"}}});
}

TranslationDownload resolve(TranslationDownload build, const std::optional<std::string>& override) {
    return resolveFrom<TranslationDownload, 2>(
        build, override, {{{TranslationDownload::sheet, "sheet"}, {TranslationDownload::settings, "settings"}}});
}

} // namespace murmelo
