/*
 * Construction sets the shared engine logger to debug and installs a callback, and destruction
 * clears that callback and puts the former level back. In between, each message is appended to a
 * mutex-guarded list, which lines() copies and contains() searches through such a copy. An earlier
 * callback is not brought back, so keep one capture alive at a time.
 */
#pragma once
// Captures the engine log at debug level for the life of the object.
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogCapture {
public:
    LogCapture() : lines_(std::make_shared<Lines>()) {
        previous_ = quarnel::Logging::shared().logLevel();
        quarnel::Logging::shared().setLogLevel(quarnel::Logging::LogLevel::debug);
        // The callback captures this shared pointer, not the object, so the list lives for as long
        // as the callback does.
        auto lines = lines_;
        quarnel::Logging::shared().setLoggingCallback([lines](const std::string& m) {
            std::lock_guard lock(lines->mutex);
            lines->items.push_back(m);
        });
    }
    ~LogCapture() {
        quarnel::Logging::shared().setLoggingCallback(nullptr);
        quarnel::Logging::shared().setLogLevel(previous_);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->items;
    }
    bool contains(const std::string& text) const {
        auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> items;
    };
    std::shared_ptr<Lines> lines_;
    quarnel::Logging::LogLevel previous_;
};

} // namespace testsupport
