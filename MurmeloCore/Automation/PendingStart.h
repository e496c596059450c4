#pragma once
// A start that waits for a named application to play sound: looked at every 2 s, it starts as soon
// as the application is heard and gives up after 120 s. Times are seconds on the owner's clock.
#include "MurmeloCore/Automation/AppAliases.h"
#include "MurmeloCore/Automation/CommandSender.h"

#include <string>
#include <variant>
#include <vector>

namespace murmelo {

struct PendingStart {
    static constexpr double interval = 2;
    static constexpr double limit = 120;

    struct Step {
        enum class Kind { start, wait, giveUp };
        Kind kind = Kind::wait;
        std::string appId; // start only: as the playing application reports it

        static Step start(std::string appId) { return {Kind::start, std::move(appId)}; }
        static Step wait() { return {Kind::wait, {}}; }
        static Step giveUp() { return {Kind::giveUp, {}}; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    AppAliases::WaitTarget target;
    bool mic = false;
    std::string senderName; // for the "started" hint
    CommandSource source;
    double since = 0;

    // `apps` play sound now. A match starts whatever the time; a match is looked for first.
    Step step(const std::vector<AppAliases::App>& apps, double now) const;

    friend bool operator==(const PendingStart&, const PendingStart&) = default;
};

} // namespace murmelo
