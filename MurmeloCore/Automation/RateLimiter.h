#pragma once
// Stops a flood of links: at most 5 accepted in any 10 s, and the same command (by its key) at most
// once in 2 s. Times are seconds on the owner's monotonic clock; a refused request is not recorded.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace murmelo {

class RateLimiter {
public:
    static constexpr std::size_t maxCount = 5;
    static constexpr double window = 10.0;
    static constexpr double repeatWindow = 2.0;

    // True when the request may go on; it is then recorded.
    bool allow(std::string_view key, double at);

private:
    std::deque<std::pair<std::string, double>> accepted_; // oldest first
};

} // namespace murmelo
