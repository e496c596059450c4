#pragma once
// The one application-log line of an automation request and its outcome:
//   "automation: stop from com.example.app (run)"
//   "automation: link from unknown (refused: too long)"
#include "MurmeloCore/Automation/CommandSender.h"
#include "MurmeloCore/Shared/RawValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct AutomationLog {
    enum class Outcome { run, ask, limited, refused };

    // "automation: " label " from " who " (" outcome [": " detail] ")"; who is the sender's bundle
    // id, "unknown" for a link without sender, "Shortcuts action" for an intent.
    static std::string line(std::string_view label, const CommandSource& source, Outcome outcome,
                            const std::optional<std::string>& detail = std::nullopt);
};

template <>
struct RawValues<AutomationLog::Outcome> {
    static constexpr std::array<std::pair<AutomationLog::Outcome, std::string_view>, 4> table{{
        {AutomationLog::Outcome::run, "run"},
        {AutomationLog::Outcome::ask, "ask"},
        {AutomationLog::Outcome::limited, "limited"},
        {AutomationLog::Outcome::refused, "refused"},
    }};
};

} // namespace murmelo
