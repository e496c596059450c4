/*
 * Reads a save format from JSON, testing for a string first because get_ref throws on another
 * type.
 */
#include "MurmeloCore/Shared/SaveFormat.h"

#include <nlohmann/json.hpp>

namespace murmelo {

SaveFormat saveFormatFromWire(const nlohmann::json* wire) {
    if (wire == nullptr || !wire->is_string()) return SaveFormat::txt;
    return fromRawValue<SaveFormat>(wire->get_ref<const std::string&>()).value_or(SaveFormat::txt);
}

} // namespace murmelo
