/*
 * Queues links until a sink is set, then passes them straight on.
 */
#include "Murmelo/Automation/LinkInbox.h"

namespace murmelo {

void LinkInbox::receive(std::string link, std::optional<CommandSender> sender) {
    if (sink_) {
        sink_(link, sender);
        return;
    }
    if (queued_.size() < limit) queued_.emplace_back(std::move(link), std::move(sender));
}

void LinkInbox::install(Sink sink) {
    sink_ = std::move(sink);
    // Emptied before delivery, so the loop never walks the member vector.
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& [link, sender] : queued) sink_(link, sender);
}

} // namespace murmelo
