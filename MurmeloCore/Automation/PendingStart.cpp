/*
 * Decides one look at a waiting start without changing it.
 */
#include "MurmeloCore/Automation/PendingStart.h"

namespace murmelo {

PendingStart::Step PendingStart::step(const std::vector<AppAliases::App>& apps, double now) const {
    if (auto id = AppAliases::found(target, apps)) return Step::start(std::move(*id));
    // A wait begun at 10 ends at 130.
    if (now - since >= limit) return Step::giveUp();
    return Step::wait();
}

} // namespace murmelo
