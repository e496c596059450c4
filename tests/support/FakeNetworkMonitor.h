#pragma once
// A network monitor the test flips: report() calls the handler on the calling thread, as the
// real monitor would on its own.
#include "Platform/Net/NetworkMonitor.h"

#include <memory>
#include <mutex>

namespace testsupport {

class FakeNetworkMonitor : public platform::net::NetworkMonitor {
public:
    struct Control {
        std::mutex mutex;
        Handler handler;
        int starts = 0;
        void report(bool available) {
            Handler h;
            {
                std::lock_guard lock(mutex);
                h = handler;
            }
            if (h) h(available);
        }
    };

    explicit FakeNetworkMonitor(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    void start(Handler handler) override {
        std::lock_guard lock(control_->mutex);
        control_->handler = std::move(handler);
        ++control_->starts;
    }

private:
    std::shared_ptr<Control> control_;
};

} // namespace testsupport
