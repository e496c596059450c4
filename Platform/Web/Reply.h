#pragma once
// The one answer to a message the page posted: a value (absent: null) or an error text, which the
// page's promise resolves with or rejects with. Copies share the answer: the first one given is sent,
// later ones are ignored, and when the last copy goes away unanswered the page gets the error "no reply".
// Thread contract: main thread only, as the sender it wraps (a view's reply can be sent nowhere else).
// A reply may outlive its view; the sender then drops the answer.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::web {

class Reply {
public:
    using Json = nlohmann::json;
    using Sender = std::function<void(std::optional<Json> value, std::optional<std::string> error)>;

    explicit Reply(Sender sender);

    // An error wins over a value when both are given. Returns false when an answer was already sent.
    bool answer(std::optional<Json> value, std::optional<std::string> error = std::nullopt);
    bool value(Json value) { return answer(std::move(value)); }
    bool error(std::string message) { return answer(std::nullopt, std::move(message)); }
    bool answered() const;

    static constexpr const char* noReplyError = "no reply";

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::web
