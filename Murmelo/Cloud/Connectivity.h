#pragma once
// Whether the computer is online: one flag, `satisfied`, true from creation until the network
// monitor's first report and then the status of the last report (no smoothing, no history).
//
// Thread contract: reports arrive on the monitor's own thread ("app.murmelo.connectivity"); readers
// may be on any thread. One lock makes every write and read of the flag whole.
#include <memory>
#include <mutex>

namespace platform::net {
class NetworkMonitor;
}

namespace murmelo {

class Connectivity {
public:
    // The application's instance over the desktop's network monitor.
    static Connectivity& shared();

    explicit Connectivity(std::unique_ptr<platform::net::NetworkMonitor> monitor);
    ~Connectivity();
    Connectivity(const Connectivity&) = delete;
    Connectivity& operator=(const Connectivity&) = delete;

    // Starts the monitor; called once, at launch.
    void start();
    bool satisfied() const;

private:
    struct State {
        std::mutex lock;
        bool satisfied = true;
    };
    // Shared with the monitor's handler, so that a late report finds it alive.
    std::shared_ptr<State> state_;
    std::unique_ptr<platform::net::NetworkMonitor> monitor_;
    bool started_ = false;
};

} // namespace murmelo
