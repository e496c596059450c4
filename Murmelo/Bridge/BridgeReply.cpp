/*
 * Gives a page message its one answer through a state that all copies of the reply share. The
 * first call wins the atomic flag, and the state's destructor answers if nobody did.
 */
#include "Murmelo/Bridge/BridgeReply.h"

#include <atomic>

namespace murmelo {

struct BridgeReply::State {
    std::string cmd;
    Platform platform;
    std::shared_ptr<MainExecutor> main;
    Log log;
    std::atomic<bool> answered{false};

    void answer(std::optional<nlohmann::json> value, std::optional<std::string> error) {
        // Moves the platform callback out of the state, so this may run only once; both callers
        // take the flag first.
        main->post([platform = std::move(platform), value = std::move(value), error = std::move(error)]() mutable {
            platform(std::move(value), std::move(error));
        });
    }

    ~State() {
        if (answered.exchange(true)) return;
        if (log) log("bridge: " + cmd + " was never answered");
        answer(std::nullopt, std::string(noReply));
    }
};

BridgeReply::BridgeReply(std::string cmd, Platform platform, std::shared_ptr<MainExecutor> main, Log log)
    : state_(std::make_shared<State>()) {
    // Only for the log: a hostile page may send a name of megabytes.
    if (cmd.size() > 80) cmd = cmd.substr(0, 80) + "...";
    state_->cmd = std::move(cmd);
    state_->platform = std::move(platform);
    state_->main = std::move(main);
    state_->log = std::move(log);
}

void BridgeReply::operator()(std::optional<nlohmann::json> value, std::optional<std::string> error) const {
    // Test and set are one step: of two threads answering together, just one reads false and goes
    // on.
    if (state_->answered.exchange(true)) {
        if (state_->log) state_->log("bridge: a second reply to " + state_->cmd + " was dropped");
        return;
    }
    state_->answer(std::move(value), std::move(error));
}

bool BridgeReply::answered() const { return state_->answered.load(); }

} // namespace murmelo
