#pragma once
// What the capture tests share: a collector of a capture's callbacks that a test can wait on,
// and the application log's lines while a test runs.
#include "Platform/Log/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace livetest {

// The application log writes its file under $XDG_STATE_HOME: keep it out of the user's folder.
inline const bool logInScratch = [] {
    setenv("XDG_STATE_HOME", (::testing::TempDir() + "murmelo-live-state").c_str(), 1);
    return true;
}();

// Polls until the condition holds (work on a capture's queue has happened), at most `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Samples, errors and device changes as a capture reports them on its queue.
class Collector {
public:
    std::function<void(std::vector<float>)> samples() {
        return [this](std::vector<float> block) {
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), block.begin(), block.end());
            ++blocks_;
            changed_.notify_all();
        };
    }
    template <typename Error>
    std::function<void(const Error&)> errors() {
        return [this](const Error& e) {
            std::lock_guard lock(mutex_);
            errors_.push_back(e.what());
            changed_.notify_all();
        };
    }
    std::function<void()> deviceChanges(std::function<void()> then = {}) {
        return [this, then] {
            {
                std::lock_guard lock(mutex_);
                ++deviceChanges_;
                changed_.notify_all();
            }
            if (then) then();
        };
    }

    // Waits until the condition holds over this collector, at most `limit`.
    bool waitFor(const std::function<bool(const Collector&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(*this); });
    }
    bool waitForSamples(size_t count) {
        return waitFor([count](const Collector& c) { return c.samples_.size() >= count; });
    }

    // Read under waitFor's condition, or via the copies below.
    const std::vector<float>& samplesSoFar() const { return samples_; }
    const std::vector<std::string>& errorsSoFar() const { return errors_; }
    int deviceChangesSoFar() const { return deviceChanges_; }

    std::vector<float> allSamples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::vector<std::string> allErrors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    int deviceChangeCount() {
        std::lock_guard lock(mutex_);
        return deviceChanges_;
    }
    void clearSamples() {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    size_t blocks_ = 0;
    std::vector<std::string> errors_;
    int deviceChanges_ = 0;
};

// The application log's messages while it is installed.
class LogLines {
public:
    LogLines() : sink_(std::make_shared<Sink>()) { platform::log::setSink(sink_); }
    ~LogLines() { platform::log::setSink(nullptr); }
    bool contains(const std::string& text) const { return sink_->contains(text); }
    std::vector<std::string> lines() const { return sink_->all(); }

private:
    class Sink final : public platform::log::Sink {
    public:
        void write(platform::log::Level, std::string_view, std::string_view, std::string_view message) override {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        }
        bool contains(const std::string& text) {
            std::lock_guard lock(mutex_);
            for (const auto& l : lines_)
                if (l == text) return true;
            return false;
        }
        std::vector<std::string> all() {
            std::lock_guard lock(mutex_);
            return lines_;
        }

    private:
        std::mutex mutex_;
        std::vector<std::string> lines_;
    };
    std::shared_ptr<Sink> sink_;
};

} // namespace livetest
