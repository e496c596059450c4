#pragma once
// Whether the computer has a usable network path, as the desktop's network monitor sees it.
//
// Linux backend: GIO's default network monitor (netlink or NetworkManager), whose "network-available"
// flag is the path's status. The GIO monitor lives on a thread of its own with a private GLib main
// context, so reports do not depend on the program's main loop.
//
// Thread contract: start() is called once; the handler is then called on the monitor's own thread
// ("app.murmelo.connectivity"), first with the current status shortly after start, then at every
// change. The destructor stops that thread; no report arrives after it returns.
#include <functional>
#include <memory>

namespace platform::net {

class NetworkMonitor {
public:
    using Handler = std::function<void(bool available)>;
    virtual ~NetworkMonitor() = default;
    virtual void start(Handler handler) = 0;
};

// The desktop's monitor.
std::unique_ptr<NetworkMonitor> makeSystemNetworkMonitor();

} // namespace platform::net
