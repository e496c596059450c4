#pragma once
// The ask card: a command that may not run on its own waits for the user's answer on a card the
// page shows. At most one card is open (AskBook); a card expires 600 s after it opened, and another
// sender's card may not replace it within its first 3 s. Times are seconds on the caller's clock.
#include "MurmeloCore/Automation/CommandSender.h"
#include "MurmeloCore/Automation/URLCommand.h"
#include "MurmeloCore/Shared/RawValue.h"

#include "Platform/Foundation/Json.h"

#include <optional>
#include <string>

namespace murmelo {

enum class AskAnswer { once, always, dismiss };

template <>
struct RawValues<AskAnswer> {
    static constexpr std::array<std::pair<AskAnswer, std::string_view>, 3> table{{
        {AskAnswer::once, "once"},
        {AskAnswer::always, "always"},
        {AskAnswer::dismiss, "dismiss"},
    }};
};

struct AutomationAsk {
    enum class Kind { start, copy };

    std::string id;
    Kind kind = Kind::start;
    std::optional<CommandSender> sender; // absent when no sending application was identified
    bool allowAlways = false;
    URLCommand command;
    std::optional<std::string> appId;   // start cards
    std::optional<std::string> appName; // start cards
    std::optional<bool> mic;            // start cards
    bool waits = false;                 // the card offers to wait for the application to play sound
    std::optional<std::string> waitQuery;
    std::optional<std::string> senderId; // shown only when it looks like a trusted sender
    double openedAt = 0;

    AutomationAsk() = default;
    // Normalises: `waits` only for a start card with a wait query (a copy card keeps none); without a
    // sender, no senderId and no "always".
    AutomationAsk(std::string id, Kind kind, std::optional<CommandSender> sender, bool allowAlways, URLCommand command,
                  std::optional<std::string> appId, std::optional<std::string> appName, std::optional<bool> mic,
                  std::optional<std::string> waitQuery, std::optional<std::string> senderId, double openedAt);

    // A copy card whose command copies with time stamps.
    bool stamps() const;
    // The card for the page, the payload of {"type": "ask", "ask": ...}.
    platform::foundation::Json json() const;
    // A random UUID, lower case.
    static std::string makeID();

    friend bool operator==(const AutomationAsk&, const AutomationAsk&) = default;
};

template <>
struct RawValues<AutomationAsk::Kind> {
    static constexpr std::array<std::pair<AutomationAsk::Kind, std::string_view>, 2> table{{
        {AutomationAsk::Kind::start, "start"},
        {AutomationAsk::Kind::copy, "copy"},
    }};
};

struct AskBook {
    static constexpr double lifetime = 600;
    static constexpr double hold = 3;

    std::optional<AutomationAsk> current;

    // No card open, the same sender (both without sender count as one), or the open card is 3 s old.
    bool mayOpen(const AutomationAsk& ask) const;
    // Makes `ask` the open card without checking mayOpen; returns the card it replaced.
    std::optional<AutomationAsk> open(AutomationAsk ask);
    // The open card with this id, taken out; an expired one is removed and nothing returned. Another
    // id changes nothing.
    std::optional<AutomationAsk> take(const std::string& id, double now);
    // Drops the open card once it is 600 s old; true when one was dropped.
    bool expire(double now);
    bool clear();
};

} // namespace murmelo
