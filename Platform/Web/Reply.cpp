/*
 * Holds a sender behind shared state and calls it at most once, from the first answer or else from
 * the state's destructor.
 */
#include "Platform/Web/Reply.h"

namespace platform::web {

struct Reply::State {
    Sender sender;
    bool answered = false;

    bool send(std::optional<Json> value, std::optional<std::string> error) {
        if (answered) return false;
        // Marked before the call, so a sender that throws or answers again finds the answer taken.
        answered = true;
        auto s = std::move(sender);
        sender = nullptr;
        // An empty sender still counts as answered, though nothing is sent.
        if (s) s(error ? std::nullopt : std::move(value), std::move(error));
        return true;
    }
    ~State() {
        try {
            send(std::nullopt, std::string(noReplyError));
        } catch (...) {
            // A destructor cannot report it; the page's promise stays as the sender left it.
        }
    }
};

Reply::Reply(Sender sender) : state_(std::make_shared<State>()) { state_->sender = std::move(sender); }

bool Reply::answer(std::optional<Json> value, std::optional<std::string> error) {
    return state_->send(std::move(value), std::move(error));
}

bool Reply::answered() const { return state_->answered; }

} // namespace platform::web
