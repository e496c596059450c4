#pragma once
// The product site's links ("openLink", "openWhatsNew", "whatsNewSeen"), the what's-new notice after
// an update (noted at creation, announced in the snapshot, withdrawn when its 14 days are up), and
// the first reaction to the live session's state changes: the start and stop ticks and the daily use.
//
// Thread contract: main thread, like the bridge; the state-change reaction runs on the session's
// queue and only posts its work to the main executor.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/DesktopPorts.h"

#include <functional>
#include <memory>
#include <string>

namespace murmelo {

class LinkCommands : public std::enable_shared_from_this<LinkCommands> {
public:
    using Json = nlohmann::json;

    struct Services {
        std::string site = "https://murmelo.app"; // the product's web site
        std::shared_ptr<LinkOpenerPort> opener;
        std::shared_ptr<LiveControlPort> session; // none: no sounds and no use counts
        std::shared_ptr<SoundPort> sounds;        // none: silent
        std::function<void()> noteUse;            // the daily use count; none: not counted
    };

    // Notes an update, arms the end of the notice, installs the session reaction, the commands and
    // the snapshot's links entries.
    static std::shared_ptr<LinkCommands> install(const std::shared_ptr<Bridge>& bridge, Services services);

    // {"chromeLinkNew", "whatsNew"}.
    Json linksState() const;
    // The information dictionary's version, or "dev".
    static std::string appVersion(const Json& info);

    struct Token {};
    LinkCommands(Token, std::weak_ptr<Bridge> bridge, Services services);

private:
    void noteLaunch();
    void scheduleEnd();
    void endIfDue();
    void open(const std::optional<std::string>& address);
    std::optional<std::string> announced() const;
    void log(const std::string& line) const;

    std::weak_ptr<Bridge> bridge_;
    Services services_;
};

} // namespace murmelo
