#pragma once
// One stop flag per decoding window, keyed by the window's UUID; calls are serialised.
#include "Platform/Foundation/Uuid.h"

#include <mutex>
#include <optional>
#include <unordered_map>

namespace quarnel {

class EarlyStopActor {
public:
    void set(bool value, const platform::foundation::UUID& id);
    bool get(const platform::foundation::UUID& id) const;
    std::optional<bool> remove(const platform::foundation::UUID& id);
    size_t count() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<platform::foundation::UUID, bool> shouldStop_;
};

struct ConcurrencyUtilities {
    // Processors the operating system currently makes available to this process.
    static int activeProcessorCount();
};

} // namespace quarnel
