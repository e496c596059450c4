/*
 * Joins log items into one message and hands it to the installed callback or, without one, to the
 * platform log. The level test sits in the callers, so a direct call to the joining method emits
 * at any level. The rest formats timings, reads resident memory from /proc and pairs signpost
 * begins with ends through an interval that the caller keeps.
 */
#include "QuarnelCore/Logging.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include <unistd.h>

namespace quarnel {

namespace {
constexpr const char* kSubsystem = "app.quarnel.core";
constexpr const char* kEngineSubsystem = "app.quarnel.ondrel";
} // namespace

std::optional<Logging::LogLevel> Logging::logLevel(int raw) {
    // Checked before the cast, so 0 or 5 gives nullopt rather than a level without an enumerator.
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<LogLevel>(raw);
}

Logging& Logging::shared() {
    static Logging* instance = new Logging(); // never released: loggers may run during exit
    return *instance;
}

void Logging::setLoggingCallback(Callback callback) {
    // An empty function is stored as a null pointer, so passing one removes the callback and
    // messages go to the platform log again.
    auto next = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    std::lock_guard lock(callbackMutex_);
    callback_ = std::move(next);
}

bool Logging::hasLoggingCallback() const {
    std::lock_guard lock(callbackMutex_);
    return callback_ != nullptr;
}

void Logging::log(const std::vector<std::string>& items, std::string_view separator, platform::log::Level type) {
    std::string message;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) message.append(separator);
        message.append(items[i]);
    }
    // The pointer is copied under the lock and called after its release: a callback that logs or
    // replaces the callback would otherwise deadlock on this non-recursive mutex.
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = callback_;
    }
    if (callback) {
        (*callback)(message);
        return;
    }
    platform::log::write(type, kSubsystem, "Quarnel", message);
}

// The units differ: time is in seconds, the pipeline duration in milliseconds. With 0.5, 10 runs
// and 2000 this gives 500 ms, 50 ms/run and 25%. Zero runs show 0 ms/run instead of dividing by
// zero.
std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration) {
    double ms = time * 1000.0;
    double perRun = runs > 0 ? ms / runs : 0.0;
    double percent = ms / fullPipelineDuration * 100.0;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", ms, runs, perRun, percent);
    return buf;
}

uint64_t Logging::getMemoryUsage() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return 0;
    // The resident field counts pages, so it is scaled by the page size; the shift drops any part
    // of a MiB. 25600 pages of 4096 bytes give 100.
    return (static_cast<uint64_t>(resident) * static_cast<uint64_t>(page)) >> 20;
}

void Logging::logCurrentMemoryUsage(std::string_view message) {
    uint64_t usage = getMemoryUsage();
    if (shared().logLevel() != LogLevel::debug) return;
    shared().log({std::string(message) + " - Memory usage: " + std::to_string(usage) + " MB"}, " ",
                 platform::log::Level::debug);
}

const platform::log::Signposter& Logging::AudioEncoding::signposter() {
    // Built on first use, then shared by later calls, so the returned reference stays valid while
    // intervals hold it.
    static const platform::log::Signposter s(kEngineSubsystem, "AudioEncoding");
    return s;
}
const platform::log::Signposter& Logging::FeatureExtractor::signposter() {
    static const platform::log::Signposter s(kEngineSubsystem, "FeatureExtractor");
    return s;
}
const platform::log::Signposter& Logging::TranscribeTask::signposter() {
    static const platform::log::Signposter s(kEngineSubsystem, "TranscribeTask");
    return s;
}

Logging::SignpostInterval Logging::beginSignpost(std::string_view name, const platform::log::Signposter& signposter) {
    SignpostInterval interval{signposter.makeID(), true};
    if (platform::log::signpostsEnabled()) signposter.beginInterval(name, interval.id);
    return interval;
}

void Logging::endSignpost(std::string_view name, SignpostInterval& interval, const platform::log::Signposter& signposter) {
    if (!platform::log::signpostsEnabled()) return;
    // The flag is read before it is cleared, so a second end of the same interval still emits, but
    // carries the error text.
    bool wasOpen = interval.open;
    interval.open = false;
    signposter.endInterval(name, interval.id, wasOpen ? "" : "[Error] Interval already ended");
}

uint64_t getMemoryUsage() { return Logging::getMemoryUsage(); }
void logCurrentMemoryUsage(std::string_view message) { Logging::logCurrentMemoryUsage(message); }

} // namespace quarnel
