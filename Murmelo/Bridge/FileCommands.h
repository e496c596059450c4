#pragma once
// The page's file commands ("files:open", "files:cancel", "files:again") and the snapshot's
// "files" entry. The file queue does the work and reports its jobs to the page itself ("fileJob"
// events); these commands only check the page's arguments and forward them: an id that is not a
// record id never reaches the queue ("files:cancel" still answers null, "files:again" false).
//
// Thread contract: the main thread, like the bridge and the file queue.
#include "Murmelo/Bridge/Bridge.h"

#include <functional>
#include <memory>
#include <string>

namespace murmelo {

class FileQueue;

// What the commands ask of the file queue; QueuePort over the program's FileQueue.
class FilesPort {
public:
    virtual ~FilesPort() = default;
    virtual void cancel(const std::string& id) = 0;
    // Whether the job's file was remembered and queued again.
    virtual bool again(const std::string& id) = 0;
};

class QueuePort final : public FilesPort {
public:
    explicit QueuePort(std::shared_ptr<FileQueue> queue) : queue_(std::move(queue)) {}
    void cancel(const std::string& id) override;
    bool again(const std::string& id) override;

private:
    std::shared_ptr<FileQueue> queue_;
};

struct FileCommands {
    // Shows the open panel, hands the chosen files to the queue and calls `done` with their number
    // (0 when the user cancels).
    using OpenPanel = std::function<void(std::function<void(int64_t count)> done)>;

    struct Services {
        std::shared_ptr<FilesPort> queue; // none: no file queue, the commands pass on
        OpenPanel openPanel;             // none: "files:open" passes on
    };

    // Adds the feature "files" and plugs in the handler and the snapshot entry.
    static void install(Bridge& bridge, Services services);

    // {"files": {"supported": true}} with the feature, else {}.
    static nlohmann::json state(const Bridge& bridge);
    static bool handle(const Bridge& bridge, const Services& services, const std::string& cmd, const nlohmann::json& args,
                       Bridge::ViewRole role, const BridgeReply& reply);
};

} // namespace murmelo
