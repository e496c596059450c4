/*
 * Two in-memory recorders, one for signposts and one for log messages, append to a vector under a
 * mutex and hand out copies of it. The three signpost callbacks go through one private method, so
 * begins, ends and events share a single sequence, in the order in which they took the lock.
 */
#pragma once
// Test double for the signpost recorder: keeps every interval begin/end and event in order.
#include "Platform/Log/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class RecordingSignposts final : public platform::log::SignpostRecorder {
public:
    // Owns its strings, because the callbacks receive views that may not outlive the call.
    struct Entry {
        std::string kind; // "begin", "end", "event"
        std::string category;
        std::string name;
        platform::log::SignpostID id;
        std::string message;
    };
    void beginInterval(std::string_view, std::string_view c, std::string_view n, platform::log::SignpostID id) override {
        add("begin", c, n, id);
    }
    void endInterval(std::string_view, std::string_view c, std::string_view n, platform::log::SignpostID id,
                     std::string_view message) override {
        add("end", c, n, id, message);
    }
    void event(std::string_view, std::string_view c, std::string_view n, platform::log::SignpostID id) override {
        add("event", c, n, id);
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    // Begins and events leave message at its default, so their entries carry an empty string.
    void add(const char* kind, std::string_view c, std::string_view n, platform::log::SignpostID id,
             std::string_view message = {}) {
        std::lock_guard lock(mutex_);
        entries_.push_back({kind, std::string(c), std::string(n), id, std::string(message)});
    }
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Captures log lines written through the platform sink while alive.
class CapturedLog final : public platform::log::Sink {
public:
    void write(platform::log::Level, std::string_view, std::string_view, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    // A copy made under the lock, so a test can walk it while other threads still write.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace testsupport
