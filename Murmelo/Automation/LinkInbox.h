#pragma once
// Where "murmelo:" links enter the program. A link comes as the argument of a second start, which
// GApplication hands to the primary instance; its sender is then our own relay, so the shell passes
// none. Links that arrive before the automation host is installed wait here (at most 10, oldest
// first); the host's install() takes them over. The inbox neither parses nor judges a link.
//
// Thread contract: main thread only.
#include "MurmeloCore/Automation/CommandSender.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmelo {

class LinkInbox {
public:
    using Sink = std::function<void(const std::string& link, const std::optional<CommandSender>& sender)>;
    static constexpr size_t limit = 10;

    // Hands the link to the sink, or queues it; an eleventh waiting link is dropped.
    void receive(std::string link, std::optional<CommandSender> sender);
    // Sets the sink and hands it the waiting links, oldest first.
    void install(Sink sink);
    size_t waiting() const { return queued_.size(); }

private:
    Sink sink_;
    std::vector<std::pair<std::string, std::optional<CommandSender>>> queued_;
};

} // namespace murmelo
