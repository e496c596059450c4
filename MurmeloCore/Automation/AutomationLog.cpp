/*
 * Joins label, origin and outcome into one log string, leaving out the colon when there is no
 * detail.
 */
#include "MurmeloCore/Automation/AutomationLog.h"

namespace murmelo {

std::string AutomationLog::line(std::string_view label, const CommandSource& source, Outcome outcome,
                                const std::optional<std::string>& detail) {
    std::string out = "automation: ";
    out += label;
    out += " from ";
    // Being an intent takes precedence, so a sender is looked at only for links.
    if (source.isIntent()) out += "Shortcuts action";
    else if (source.sender) out += source.sender->bundleId;
    else out += "unknown";
    out += " (";
    out += rawValue(outcome);
    if (detail) out += ": " + *detail;
    out += ')';
    return out;
}

} // namespace murmelo
