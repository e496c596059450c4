/*
 * Connects the page's "files:" commands to the file queue and the open panel. Installing announces
 * the feature, then registers a handler and a state source; both look the feature up again on each
 * call. Every command taken is answered through the reply, at once or when the panel reports back.
 */
#include "Murmelo/Bridge/FileCommands.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "Murmelo/Files/FileQueue.h"
#include "MurmeloCore/Library/LibraryMeta.h"

namespace murmelo {

void QueuePort::cancel(const std::string& id) { queue_->cancel(id); }
bool QueuePort::again(const std::string& id) { return queue_->again(id); }

void FileCommands::install(Bridge& bridge, Services services) {
    bridge.addFeature(Bridge::Feature::files);
    // The handler is the bridge's own member: it needs no weak hold of the bridge.
    Bridge* owner = &bridge;
    bridge.setHandler(Bridge::Feature::files, [owner, services = std::move(services)](const std::string& cmd,
                                                                                      const nlohmann::json& args,
                                                                                      Bridge::ViewRole role,
                                                                                      const BridgeReply& reply) {
        return handle(*owner, services, cmd, args, role, reply);
    });
    bridge.setStateSource(Bridge::StatePart::files, [owner] { return state(*owner); });
}

nlohmann::json FileCommands::state(const Bridge& bridge) {
    if (!bridge.features().contains(Bridge::Feature::files)) return nlohmann::json::object();
    return {{"files", {{"supported", true}}}};
}

// False means the command was not taken and the reply is untouched; true means it is answered or
// handed on.
bool FileCommands::handle(const Bridge& bridge, const Services& services, const std::string& cmd,
                          const nlohmann::json& args, Bridge::ViewRole role, const BridgeReply& reply) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (cmd.rfind("files:", 0) != 0 || role != Bridge::ViewRole::main) return false;
    if (!bridge.features().contains(Bridge::Feature::files) || !services.queue) return false;

    auto validId = [&]() -> std::optional<std::string> {
        auto id = BridgeArgs::string(args, "id");
        if (!id || !LibraryMeta::isValidID(*id)) return std::nullopt;
        return id;
    };
    if (cmd == "files:open") {
        if (!services.openPanel) return false;
        // The callback holds a copy of the reply, which keeps it open after this returns. If the
        // callback is destroyed uncalled, the page gets "no reply".
        services.openPanel([reply](int64_t count) { reply.value(count); });
        return true;
    }
    if (cmd == "files:cancel") {
        // An invalid id skips the queue but still gets the null answer.
        if (auto id = validId()) services.queue->cancel(*id);
        reply.value(nullptr);
        return true;
    }
    if (cmd == "files:again") {
        auto id = validId();
        // False covers both an invalid id and a refusal by the queue.
        reply.value(id ? services.queue->again(*id) : false);
        return true;
    }
    return false;
}

} // namespace murmelo
