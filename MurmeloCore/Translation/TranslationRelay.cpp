/*
 * Checks the arguments of a relayed translation and copies the accepted values into a new event,
 * so extra keys are not passed on. One missing, mistyped, empty or overlong field refuses the
 * whole.
 */
#include "MurmeloCore/Translation/TranslationRelay.h"

#include "MurmeloCore/Shared/Settings.h"
#include "Platform/Foundation/Text.h"

namespace murmelo {

std::optional<nlohmann::json> TranslationRelay::event(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    // Returns a pointer into args, not a copy, so it is valid only while args lives. The limit
    // counts grapheme clusters, not bytes.
    auto text = [&](const char* key, size_t limit) -> const std::string* {
        auto found = args.find(key);
        if (found == args.end() || !found->is_string()) return nullptr;
        const auto& value = found->get_ref<const std::string&>();
        if (value.empty() || platform::foundation::graphemeCount(value) > limit) return nullptr;
        return &value;
    };
    const std::string* rowId = text("rowId", maxRowIdLength);
    if (!rowId) return std::nullopt;
    const std::string* body = text("text", maxTextLength);
    if (!body) return std::nullopt;
    auto lang = args.find("lang");
    if (lang == args.end() || !lang->is_string() || !Settings::isLanguageTag(lang->get_ref<const std::string&>()))
        return std::nullopt;
    return nlohmann::json{{"type", "translation"}, {"rowId", *rowId}, {"text", *body}, {"lang", *lang}};
}

} // namespace murmelo
