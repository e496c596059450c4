/*
 * Reads command-line arguments into a request and carries requests and answers through JSON in
 * both directions. parse() first collects the options and afterwards checks how they combine, so
 * their order does not matter. The JSON readers take data from another process and check each
 * value's type before using it. The format names are spelled in one function, which the parser,
 * the writer and the reader share.
 */
#include "Murmelo/Automation/AutomationRequest.h"

#include <string_view>

namespace murmelo {
namespace {

constexpr std::string_view formatName(AutomationRequest::Format format) {
    switch (format) {
    case AutomationRequest::Format::plain: return "plain";
    case AutomationRequest::Format::timestamps: return "timestamps";
    case AutomationRequest::Format::markdown: return "markdown";
    }
    // Reached only by a value outside the enumeration.
    return "plain";
}

// The inverse of formatName(), found by comparison. A new format must be added to this list as
// well as to the switch, or its name will not be recognised.
std::optional<AutomationRequest::Format> formatFrom(std::string_view name) {
    for (auto format : {AutomationRequest::Format::plain, AutomationRequest::Format::timestamps,
                        AutomationRequest::Format::markdown}) {
        if (formatName(format) == name) return format;
    }
    return std::nullopt;
}

} // namespace

AutomationRequest::Parsed AutomationRequest::parse(const std::vector<std::string>& args) {
    std::optional<Op> op;
    std::optional<std::string> app, format;
    std::optional<std::string> stray;
    bool mic = false, timestamps = false, any = false;
    auto setOp = [&op](Op next) {
        // Even the same option twice is refused, as with --start --start.
        if (op) return false;
        op = next;
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--start" || arg == "--stop-and-get" || arg == "--latest") {
            any = true;
            const Op next = arg == "--start" ? Op::start : arg == "--latest" ? Op::latest : Op::stopAndGet;
            if (!setOp(next)) return std::string("give only one of --start, --stop-and-get and --latest");
        } else if (arg == "--app" || arg == "--format") {
            any = true;
            // A following option is not taken as the value: --app --mic reports that --app needs
            // one. An empty argument passes here and is caught further down.
            if (i + 1 >= args.size() || args[i + 1].starts_with("--")) return arg + " needs a value";
            auto& slot = arg == "--app" ? app : format;
            if (slot) return arg + " given twice";
            // Steps over the value, so the loop does not see it again as a stray argument.
            slot = args[++i];
        } else if (arg == "--mic") {
            any = true;
            mic = true;
        } else if (arg == "--timestamps") {
            any = true;
            timestamps = true;
        } else if (!stray) {
            // Only remembered for now, because a lone link is an ordinary start. Just the first
            // one is kept for the message.
            stray = arg;
        }
    }
    // This test comes first: a lone link yields none, a link with --mic fails for want of an
    // operation, and a link with --start is the unexpected argument.
    if (!any) return std::monostate{};
    if (!op) return std::string("--app, --mic, --timestamps and --format go with --start, --stop-and-get or --latest");
    if (stray) return "unexpected argument: " + *stray;
    AutomationRequest request;
    request.op = *op;
    if ((app || mic) && *op != Op::start) return std::string("--app and --mic go with --start");
    if (timestamps && *op != Op::stopAndGet) return std::string("--timestamps goes with --stop-and-get");
    if (format && *op != Op::latest) return std::string("--format goes with --latest");
    // Keeps the parser in step with fromJson(), which refuses an empty app too.
    if (app && app->empty()) return std::string("--app needs a value");
    request.app = app;
    request.mic = mic;
    request.timestamps = timestamps;
    if (format) {
        auto parsed = formatFrom(*format);
        if (!parsed) return "unknown format: " + *format + " (plain, timestamps or markdown)";
        request.format = *parsed;
    }
    return request;
}

// Writes only the fields that belong to the operation; a start without an app carries an explicit
// null.
nlohmann::json AutomationRequest::json() const {
    switch (op) {
    case Op::start: return {{"op", "start"}, {"app", app ? nlohmann::json(*app) : nlohmann::json(nullptr)}, {"mic", mic}};
    case Op::stopAndGet: return {{"op", "stopAndGet"}, {"timestamps", timestamps}};
    case Op::latest: return {{"op", "latest"}, {"format", formatName(format)}};
    }
    return nullptr;
}

// Unknown keys are ignored and absent optional ones keep their defaults, but a present value of
// the wrong type rejects the whole request.
std::optional<AutomationRequest> AutomationRequest::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto op = value.find("op");
    if (op == value.end() || !op->is_string()) return std::nullopt;
    // Three results: absent gives false, a boolean gives its value, and anything else, such as 1
    // or null, gives none. Callers therefore test the optional before they read the flag.
    auto flag = [&value](const char* key) -> std::optional<bool> {
        auto it = value.find(key);
        if (it == value.end()) return false;
        if (!it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    AutomationRequest request;
    const std::string name = op->get<std::string>();
    if (name == "start") {
        request.op = Op::start;
        // Null and absent both mean that no app was named.
        if (auto app = value.find("app"); app != value.end() && !app->is_null()) {
            if (!app->is_string() || app->get<std::string>().empty()) return std::nullopt;
            request.app = app->get<std::string>();
        }
        auto mic = flag("mic");
        if (!mic) return std::nullopt;
        request.mic = *mic;
    } else if (name == "stopAndGet") {
        request.op = Op::stopAndGet;
        auto stamps = flag("timestamps");
        if (!stamps) return std::nullopt;
        request.timestamps = *stamps;
    } else if (name == "latest") {
        request.op = Op::latest;
        if (auto format = value.find("format"); format != value.end()) {
            if (!format->is_string()) return std::nullopt;
            auto parsed = formatFrom(format->get<std::string>());
            if (!parsed) return std::nullopt;
            request.format = *parsed;
        }
    } else {
        return std::nullopt;
    }
    return request;
}

nlohmann::json AutomationAnswer::json() const {
    nlohmann::json out = {{"ok", ok}, {"text", text}};
    if (!ok) out["error"] = error;
    return out;
}

AutomationAnswer AutomationAnswer::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return failure("malformed answer");
    auto ok = value.find("ok");
    if (ok == value.end() || !ok->is_boolean()) return failure("malformed answer");
    auto text = value.find("text");
    auto error = value.find("error");
    // The ok flag alone decides: a success whose text is absent or not a string still succeeds,
    // with empty text.
    if (ok->get<bool>()) return success(text != value.end() && text->is_string() ? text->get<std::string>() : "");
    return failure(error != value.end() && error->is_string() ? error->get<std::string>() : "failed");
}

} // namespace murmelo
