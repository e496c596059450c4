/*
 * Joins all conditions in one test, where an absent origin or id fails and the id is read only
 * once known to be present.
 */
#include "MurmeloCore/Radar/RadarIntro.h"

#include "MurmeloCore/Radar/CallApps.h"

namespace murmelo {

bool RadarIntro::due(std::optional<std::string_view> origin, std::optional<std::string_view> appId,
                     double liveSeconds, bool introDone, bool radarOn, bool modelReady) {
    return origin == "popover" && appId && CallApps::app(*appId) && liveSeconds >= minSeconds && !introDone &&
           !radarOn && modelReady;
}

} // namespace murmelo
