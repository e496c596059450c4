/*
 * Builds the captions parts of the bridge's JSON and answers the captions page's request for its
 * first drawing. Nothing is kept between calls: rows, translations, palette and layout all come in
 * as arguments. Entries of the wrong shape are skipped or replaced by defaults, so the page gets a
 * complete reply.
 */
#include "Murmelo/Captions/CaptionsCommands.h"

namespace murmelo::captions {

using Json = nlohmann::json;

Json CaptionsCommands::fields(bool featureOn, const std::optional<std::string>& hotkey) {
    if (!featureOn) return Json::object();
    return {{"captionsHotkey", hotkey ? Json(*hotkey) : Json(nullptr)}};
}

Json CaptionsCommands::state(const std::vector<Json>& rows, const std::map<std::string, Json>& translations,
                             const std::optional<std::string>& palette, const Json& layout) {
    Json relayed = Json::array();
    for (auto& row : rows) {
        // A translation is relayed when its row is an object with a string id found in the map.
        // Rows that fail this still go out unchanged under "rows".
        if (!row.is_object()) continue;
        auto id = row.find("id");
        if (id == row.end() || !id->is_string()) continue;
        auto entry = translations.find(id->get<std::string>());
        if (entry == translations.end()) continue;
        auto text = [&](const char* key) {
            if (!entry->second.is_object()) return std::string();
            auto value = entry->second.find(key);
            return value != entry->second.end() && value->is_string() ? value->get<std::string>() : std::string();
        };
        relayed.push_back({{"rowId", *id}, {"text", text("text")}, {"lang", text("lang")}});
    }
    // The type test is strict: a fontSize of 30.0 is a float, not an integer, so the reply carries
    // 28, as it does when the key is missing.
    auto field = [&](const char* key, auto accepts, Json fallback) {
        if (!layout.is_object()) return fallback;
        auto value = layout.find(key);
        return value != layout.end() && accepts(*value) ? *value : fallback;
    };
    return {{"rows", Json(rows)},
            {"translations", relayed},
            {"palette", palette ? Json(*palette) : Json(nullptr)},
            {"fontSize", field("fontSize", [](const Json& v) { return v.is_number_integer(); }, 28)},
            {"hint", field("hint", [](const Json& v) { return v.is_boolean(); }, false)},
            {"moving", field("moving", [](const Json& v) { return v.is_boolean(); }, false)}};
}

bool CaptionsCommands::handle(std::string_view cmd, bool featureOn, bool fromCaptionsView,
                              const std::function<Json()>& state, const std::function<void(const Json&)>& reply) {
    if (!featureOn || cmd != stateCommand || !fromCaptionsView) return false;
    // The state is built after the checks, so a refused command costs nothing.
    reply(state());
    return true;
}

} // namespace murmelo::captions
