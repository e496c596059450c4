/*
 * Sends log messages to one process-wide sink, and interval and event marks to an optional
 * recorder. Both are shared pointers behind one mutex, held just long enough to copy or replace
 * the pointer, so a slow sink does not block a swap. A Signposter adds its subsystem and category
 * to each mark. An Interval ties begin and end to its own lifetime and keeps a reference to its
 * signposter, which must therefore outlive it.
 */
#include "Platform/Log/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform::log {

namespace {

class StandardErrorSink final : public Sink {
public:
    void write(Level, std::string_view subsystem, std::string_view category, std::string_view message) override {
        std::string line;
        // The extra 4 bytes are "[", "] " and the newline.
        line.reserve(subsystem.size() + category.size() + message.size() + 4);
        line.append(subsystem).append("[").append(category).append("] ").append(message).append("\n");
        // The line is already complete here, so one write under the lock keeps lines of different
        // threads from mixing.
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

private:
    std::mutex mutex_;
};

std::mutex& stateMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Sink>& currentSink() {
    // Built on first use, so logging also works from static initialisers in other source files.
    static std::shared_ptr<Sink> sink = standardErrorSink();
    return sink;
}
std::shared_ptr<SignpostRecorder>& currentRecorder() {
    static std::shared_ptr<SignpostRecorder> recorder;
    return recorder;
}
std::shared_ptr<SignpostRecorder> recorder() {
    std::lock_guard lock(stateMutex());
    return currentRecorder();
}

} // namespace

std::shared_ptr<Sink> standardErrorSink() {
    static auto sink = std::make_shared<StandardErrorSink>();
    return sink;
}

void setSink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(stateMutex());
    currentSink() = sink ? std::move(sink) : standardErrorSink();
}

void write(Level level, std::string_view subsystem, std::string_view category, std::string_view message) {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(stateMutex());
        sink = currentSink(); // held while writing, so a swap cannot free it underneath
    }
    sink->write(level, subsystem, category, message);
}

void setSignpostRecorder(std::shared_ptr<SignpostRecorder> r) {
    std::lock_guard lock(stateMutex());
    currentRecorder() = std::move(r);
}

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool signpostsEnabled() { return recorder() != nullptr; }

SignpostID Signposter::makeID() const {
    // Shared by all signposters, so ids differ across them too; relaxed order is enough because
    // only uniqueness matters.
    static std::atomic<SignpostID> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void Signposter::beginInterval(std::string_view name, SignpostID id) const {
    if (auto r = recorder()) r->beginInterval(subsystem_, category_, name, id);
}

void Signposter::endInterval(std::string_view name, SignpostID id, std::string_view message) const {
    // The recorder is looked up afresh for each mark, so one installed midway through an interval
    // receives an end without its begin.
    if (auto r = recorder()) r->endInterval(subsystem_, category_, name, id, message);
}

void Signposter::emitEvent(std::string_view name, SignpostID id) const {
    if (auto r = recorder()) r->event(subsystem_, category_, name, id);
}

Signposter::Interval::Interval(const Signposter& owner, std::string name)
    : owner_(owner), name_(std::move(name)), id_(owner.makeID()) {
    owner_.beginInterval(name_, id_);
}

Signposter::Interval::~Interval() { owner_.endInterval(name_, id_); }

} // namespace platform::log
