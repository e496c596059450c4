/*
 * Creates the process-wide record on first use, hands its lines to mrmLog and never destroys it.
 */
#include "Murmelo/Shared/AppLog.h"
#include "MurmeloCore/Cloud/CloudRefusal.h"

namespace murmelo {

CloudRefusals& CloudRefusals::shared() {
    static auto* refusals = new CloudRefusals({}, [](std::string_view line) { mrmLog(line); });
    return *refusals;
}

} // namespace murmelo
