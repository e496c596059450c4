#pragma once
// How often the bar carries the hint that it can be dragged: on its first three appearances.
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace murmelo {

struct CaptionsHints {
    static constexpr std::int64_t shows = 3;
    static constexpr double seconds = 2.5; // the hint counts as showing this long
    static constexpr std::string_view countKey = "captionsHints"; // appearances that carried it; 0 when absent

    struct Take {
        bool hint = false;
        std::int64_t count = 0; // stored by the caller only when hint is true
        friend bool operator==(const Take&, const Take&) = default;
    };

    static Take take(std::int64_t count) {
        if (count < shows) return {true, std::max<std::int64_t>(count, 0) + 1};
        return {false, shows};
    }
};

} // namespace murmelo
