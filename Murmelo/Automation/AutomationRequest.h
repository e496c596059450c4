#pragma once
// The command-line stand-in for intents: a second start with --start, --stop-and-get or --latest
// becomes a request that the primary instance runs through the automation host, and the answer
// goes back to print. Both travel as JSON:
//   request {"op": "start", "app": "zoom" | null, "mic": bool}
//           {"op": "stopAndGet", "timestamps": bool}
//           {"op": "latest", "format": "plain" | "timestamps" | "markdown"}
//   answer  {"ok": bool, "text": string (may be empty), "error": string (only when not ok)}
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace murmelo {

struct AutomationRequest {
    enum class Op { start, stopAndGet, latest };
    enum class Format { plain, timestamps, markdown };

    Op op = Op::start;
    std::optional<std::string> app; // start
    bool mic = false;               // start
    bool timestamps = false;        // stopAndGet
    Format format = Format::plain;  // latest

    // The arguments after the program's name. None when no automation option is among them (an
    // ordinary start or a link); an error text when they are malformed.
    using Parsed = std::variant<std::monostate, AutomationRequest, std::string>;
    static Parsed parse(const std::vector<std::string>& args);

    nlohmann::json json() const;
    // None for anything that is not a request of the form above.
    static std::optional<AutomationRequest> fromJson(const nlohmann::json& value);

    friend bool operator==(const AutomationRequest&, const AutomationRequest&) = default;
};

struct AutomationAnswer {
    bool ok = false;
    std::string text;
    std::string error;

    static AutomationAnswer success(std::string text = {}) { return {true, std::move(text), {}}; }
    static AutomationAnswer failure(std::string error) { return {false, {}, std::move(error)}; }

    nlohmann::json json() const;
    // A malformed answer reads as a failure.
    static AutomationAnswer fromJson(const nlohmann::json& value);
    // The second start's exit status: 0 when ok, else 1.
    int exitStatus() const { return ok ? 0 : 1; }
};

} // namespace murmelo
