/*
 * Keeps stop flags in a map shared between threads, with one mutex held for the whole of each
 * operation, and separately reports how many processors the process may use.
 */
#include "QuarnelCore/EarlyStopActor.h"

#include <sched.h>
#include <unistd.h>

namespace quarnel {

void EarlyStopActor::set(bool value, const platform::foundation::UUID& id) {
    std::lock_guard lock(mutex_);
    shouldStop_[id] = value;
}

// An id that was never set, or was removed, reads as false, and the lookup adds no entry.
bool EarlyStopActor::get(const platform::foundation::UUID& id) const {
    std::lock_guard lock(mutex_);
    auto it = shouldStop_.find(id);
    return it != shouldStop_.end() && it->second;
}

// Hands back the last flag while erasing it; nullopt tells an unknown id from a stored false.
std::optional<bool> EarlyStopActor::remove(const platform::foundation::UUID& id) {
    std::lock_guard lock(mutex_);
    auto it = shouldStop_.find(id);
    if (it == shouldStop_.end()) return std::nullopt;
    bool value = it->second;
    shouldStop_.erase(it);
    return value;
}

size_t EarlyStopActor::count() const {
    std::lock_guard lock(mutex_);
    return shouldStop_.size();
}

int ConcurrencyUtilities::activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first because it can be narrower than the online count used as
    // fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

} // namespace quarnel
