/*
 * Builds the page's JSON object for a transcript row, leaving the language key out when there is
 * none.
 */
#include "MurmeloCore/Shared/Row.h"

#include <nlohmann/json.hpp>

namespace murmelo {

nlohmann::json Row::json() const {
    nlohmann::json form = {
        {"id", id},
        {"source", std::string(rawValue(source))},
        {"start", start},
        {"end", end},
        {"text", text},
        {"final", final},
    };
    if (lang) form["lang"] = *lang;
    return form;
}

} // namespace murmelo
