/*
 * Keeps the network monitor's last report in a state object that start() shares with the report
 * handler; satisfied() reads it under the same lock and may be called before start().
 */
#include "Murmelo/Cloud/Connectivity.h"

#include "Platform/Net/NetworkMonitor.h"

namespace murmelo {

Connectivity& Connectivity::shared() {
    static auto* connectivity = new Connectivity(platform::net::makeSystemNetworkMonitor());
    return *connectivity;
}

Connectivity::Connectivity(std::unique_ptr<platform::net::NetworkMonitor> monitor)
    : state_(std::make_shared<State>()), monitor_(std::move(monitor)) {}

Connectivity::~Connectivity() = default;

void Connectivity::start() {
    if (started_ || !monitor_) return;
    started_ = true;
    // The handler holds the state weakly, so a report after destruction finds nothing and is
    // dropped.
    std::weak_ptr<State> weak = state_;
    monitor_->start([weak](bool available) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->lock);
            state->satisfied = available;
        }
    });
}

bool Connectivity::satisfied() const {
    std::lock_guard lock(state_->lock);
    return state_->satisfied;
}

} // namespace murmelo
