#pragma once
// A page message: the JSON text {"cmd": string, "args": object} that a view posts to "mrm".
// parse() is the one intake of page text: it refuses (with no message) a body that is not an object
// whose "cmd" is a string, that is not valid JSON or UTF-8, that is larger than maxBytes or nested
// deeper than maxDepth. A missing "args", or one that is not an object, becomes an empty object.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct BridgeMessage {
    // The page sends exports and copied transcripts through the bridge, so megabytes must pass.
    static constexpr size_t maxBytes = size_t(64) << 20;
    // Well beyond any command's arguments; keeps copies and printing of a hostile body off the stack.
    static constexpr int maxDepth = 256;

    std::string cmd;
    nlohmann::json args = nlohmann::json::object();

    static std::optional<BridgeMessage> parse(std::string_view body);
    // Whether the JSON text nests arrays and objects deeper than `limit` (strings are skipped).
    static bool nestsDeeperThan(std::string_view text, int limit);
};

} // namespace murmelo
