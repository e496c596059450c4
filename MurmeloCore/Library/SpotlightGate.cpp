/*
 * Maps a stored word to an index mode, works out what a mode change must empty, and filters late
 * index writes. A generation taken from current() before a batch is read goes back into admit,
 * which checks it under the mutex that setEnabled and removed also take.
 */
#include "MurmeloCore/Library/SpotlightGate.h"

namespace murmelo {

SpotlightMode spotlightMode(const std::optional<std::string>& word) {
    if (!word) return SpotlightMode::named;
    return fromRawValue<SpotlightMode>(*word).value_or(SpotlightMode::named);
}

SpotlightCleanup spotlightCleanup(const std::optional<std::string>& previous, SpotlightMode current) {
    if (!previous || *previous == rawValue(current)) return {};
    // The named index is emptied whenever it is not the current one: from "default" to notes gives
    // {true, true, true}.
    return {true, current != SpotlightMode::named, *previous == rawValue(SpotlightMode::defaultIndex)};
}

std::int64_t SpotlightGate::current() const {
    std::lock_guard lock(lock_);
    return generation_;
}

bool SpotlightGate::isEnabled() const {
    std::lock_guard lock(lock_);
    return enabled_;
}

void SpotlightGate::setEnabled(bool enabled) {
    std::lock_guard lock(lock_);
    if (enabled == enabled_) return;
    enabled_ = enabled;
    ++generation_;
}

void SpotlightGate::removed(const std::vector<std::string>& ids) {
    std::lock_guard lock(lock_);
    removed_.insert(ids.begin(), ids.end());
}

std::vector<std::string> SpotlightGate::admit(const std::vector<std::string>& ids, std::int64_t generation) const {
    std::lock_guard lock(lock_);
    std::vector<std::string> admitted;
    // Switching off and on again advances the generation by two, so a batch begun at 0 is refused
    // at 2 although indexing is enabled.
    if (!enabled_ || generation != generation_) return admitted;
    for (const auto& id : ids)
        if (!removed_.contains(id)) admitted.push_back(id);
    return admitted;
}

} // namespace murmelo
