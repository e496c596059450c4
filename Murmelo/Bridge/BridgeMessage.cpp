/*
 * Turns the text a page posts into a command name and an argument object. Size and nesting are
 * checked on the raw text first, so a body over either limit never reaches the JSON parser.
 */
#include "Murmelo/Bridge/BridgeMessage.h"

namespace murmelo {

bool BridgeMessage::nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so in "a\"[" the quote does not end
            // the string and the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // With a limit of 2, "[[" passes and "[[[" returns at its third bracket.
            if (++depth > limit) return true;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return false;
}

std::optional<BridgeMessage> BridgeMessage::parse(std::string_view body) {
    if (body.size() > maxBytes || nestsDeeperThan(body, maxDepth)) return std::nullopt;
    auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt; // a parse error is "discarded", not an object
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) return std::nullopt;
    BridgeMessage message;
    message.cmd = std::move(cmd->get_ref<std::string&>());
    auto args = parsed.find("args");
    if (args != parsed.end() && args->is_object()) message.args = std::move(*args);
    return message;
}

} // namespace murmelo
