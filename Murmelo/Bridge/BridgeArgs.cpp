/*
 * Looks up an argument and converts it only when its JSON type fits, giving an empty optional
 * otherwise. Whole numbers go through wholeNumber, which handles unsigned, signed and floating
 * values apart so that no conversion overflows.
 */
#include "Murmelo/Bridge/BridgeArgs.h"

#include <cmath>

namespace murmelo {

namespace {

// Arguments that are not an object, such as an array or null, read as having no keys.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> BridgeArgs::string(const nlohmann::json& args, std::string_view key) {
    auto value = find(args, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> BridgeArgs::boolean(const nlohmann::json& args, std::string_view key) {
    auto value = find(args, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<int64_t> BridgeArgs::integer(const nlohmann::json& args, std::string_view key, int64_t min, int64_t max) {
    auto value = find(args, key);
    if (!value) return std::nullopt;
    return wholeNumber(*value, min, max);
}

std::optional<double> BridgeArgs::number(const nlohmann::json& args, std::string_view key) {
    auto value = find(args, key);
    if (!value || !value->is_number()) return std::nullopt;
    double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<int64_t> BridgeArgs::wholeNumber(const nlohmann::json& value, int64_t min, int64_t max) {
    // Must come first: is_number_integer is also true for unsigned values, and reading 2^64-1 as
    // int64 would give -1.
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        // A negative max cast to uint64 would become huge and let every value through, so it is
        // tested before the cast.
        if (max < 0 || n > static_cast<uint64_t>(max)) return std::nullopt;
        auto signedValue = static_cast<int64_t>(n);
        if (signedValue < min) return std::nullopt;
        return signedValue;
    }
    if (value.is_number_integer()) {
        auto n = value.get<int64_t>();
        if (n < min || n > max) return std::nullopt;
        return n;
    }
    if (value.is_number_float()) {
        // A float with no fraction is accepted, so 3.0 gives 3, while 2.5 fails the trunc test and
        // 1e30 the range test.
        double d = value.get<double>();
        // 2^63 is the first double past int64's range; comparing in doubles keeps the cast defined.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        auto n = static_cast<int64_t>(d);
        if (n < min || n > max) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

} // namespace murmelo
