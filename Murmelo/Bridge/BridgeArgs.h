#pragma once
// Typed reads of a command's arguments. Each read is absent when the key is missing or holds anything
// but a proper value of its type, so that a command takes its default (or refuses) and never acts on
// a wrong type: integers must be whole, finite and in range (1e30, 2.5, NaN, "5" are not integers),
// numbers finite.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct BridgeArgs {
    static std::optional<std::string> string(const nlohmann::json& args, std::string_view key);
    static std::optional<bool> boolean(const nlohmann::json& args, std::string_view key);
    static std::optional<int64_t> integer(const nlohmann::json& args, std::string_view key,
                                          int64_t min = std::numeric_limits<int64_t>::min(),
                                          int64_t max = std::numeric_limits<int64_t>::max());
    static std::optional<double> number(const nlohmann::json& args, std::string_view key);
    // The value as a whole number in [min, max], or absent.
    static std::optional<int64_t> wholeNumber(const nlohmann::json& value, int64_t min, int64_t max);
};

} // namespace murmelo
