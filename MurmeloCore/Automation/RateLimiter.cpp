/*
 * Checks each request against a sliding window of accepted ones.
 */
#include "MurmeloCore/Automation/RateLimiter.h"

#include <algorithm>

namespace murmelo {

bool RateLimiter::allow(std::string_view key, double at) {
    // An entry exactly 10 s old is dropped.
    std::erase_if(accepted_, [at](const auto& entry) { return at - entry.second >= window; });
    // Searching from the back finds the key's latest use.
    const auto last = std::find_if(accepted_.rbegin(), accepted_.rend(), [key](const auto& e) { return e.first == key; });
    if (last != accepted_.rend() && at - last->second < repeatWindow) return false;
    if (accepted_.size() >= maxCount) return false;
    accepted_.emplace_back(std::string(key), at);
    return true;
}

} // namespace murmelo
