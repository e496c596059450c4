#include "MurmeloCore/Radar/RadarMode.h"

#include <string>

namespace murmelo {

RadarMode resolveRadarMode(RadarMode build, std::optional<std::string_view> override) {
    if (!override) return build;
    // ASCII lower-casing is enough: no other character lower-cases into a letter of the three names.
    std::string lower(*override);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return fromRawValue<RadarMode>(lower).value_or(build);
}

} // namespace murmelo
