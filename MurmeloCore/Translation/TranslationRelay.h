#pragma once
// A row's translation that the main view hands over ("relayTranslation") for the captions view.
#include <nlohmann/json.hpp>

#include <optional>

namespace murmelo {

struct TranslationRelay {
    static constexpr size_t maxRowIdLength = 128;
    static constexpr size_t maxTextLength = 4000;

    // {"type": "translation", "rowId", "text", "lang"} as received, or none when they do not pass.
    static std::optional<nlohmann::json> event(const nlohmann::json& args);
};

} // namespace murmelo
