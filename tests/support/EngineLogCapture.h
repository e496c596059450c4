/*
 * Hooks into the process-wide logger for the lifetime of one object and keeps each line under a
 * mutex, so lines may arrive from other threads while a test reads. The destructor sets fixed
 * values, not the earlier ones, so captures should not overlap.
 */
#pragma once
// Collects the engine's log lines at debug level while alive; restores level none and no callback.
#include "QuarnelCore/Logging.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class EngineLogCapture {
public:
    EngineLogCapture() {
        quarnel::Logging::shared().setLogLevel(quarnel::Logging::LogLevel::debug);
        // The callback holds this object's address, which is why copying is deleted.
        quarnel::Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~EngineLogCapture() {
        quarnel::Logging::shared().setLoggingCallback(nullptr);
        quarnel::Logging::shared().setLogLevel(quarnel::Logging::LogLevel::none);
    }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        // Searches a copy from lines(), which takes the lock itself; holding mutex_ here too would
        // deadlock.
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace testsupport
