#pragma once
// The answer to one page message. Copies share one answer: the first call answers, later calls are
// dropped (and logged), and when the last copy goes away unanswered the page gets the error
// "no reply", so every message gets exactly one reply whatever its handler does.
//
// The answer is not handed to the platform inside the call: it is posted to the main executor, so it
// reaches the page after everything the handler did before replying. Any thread may answer.
#include "Murmelo/Bridge/BridgePorts.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

class BridgeReply {
public:
    // The platform's reply callback: a value (absent: null) or an error text.
    using Platform = std::function<void(std::optional<nlohmann::json> value, std::optional<std::string> error)>;
    using Log = std::function<void(std::string_view)>;

    static constexpr std::string_view noReply = "no reply";

    BridgeReply(std::string cmd, Platform platform, std::shared_ptr<MainExecutor> main, Log log = {});

    void operator()(std::optional<nlohmann::json> value, std::optional<std::string> error = std::nullopt) const;
    void value(nlohmann::json value) const { (*this)(std::move(value)); }
    void error(std::string text) const { (*this)(std::nullopt, std::move(text)); }
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace murmelo
