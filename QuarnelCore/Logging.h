#pragma once
// The speech engine's logger: one shared level and an optional callback; the static debug/info/error
// test the level before any item is turned into text. Without a callback, messages go to the
// platform log (standard error). Also: the timing-report formatter, the resident-memory probe and
// the engine's category signposters.
#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quarnel {

// The textual form of one log item: text as itself, numbers in their usual decimal form
// (floating point in its shortest form, "2.5", "3.0"), booleans "true"/"false", other values
// through their `description()` member or their stream output.
template <typename T>
std::string logText(const T& item) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        return std::string(item);
    } else if constexpr (std::is_convertible_v<const T&, const char*>) {
        return std::string(static_cast<const char*>(item));
    } else if constexpr (std::is_same_v<D, bool>) {
        return item ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<D>) {
        return platform::foundation::shortestText(item);
    } else if constexpr (std::is_integral_v<D>) {
        return std::to_string(item);
    } else if constexpr (requires { item.description(); }) {
        return std::string(item.description());
    } else {
        std::ostringstream out;
        out << item;
        return out.str();
    }
}

class Logging {
public:
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    static std::optional<LogLevel> logLevel(int rawValue);

    using Callback = std::function<void(const std::string&)>;

    static Logging& shared();

    LogLevel logLevel() const { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(LogLevel level) { logLevel_.store(level, std::memory_order_relaxed); }
    // A callback being called keeps running even when it is replaced meanwhile.
    void setLoggingCallback(Callback callback);
    bool hasLoggingCallback() const;

    // Always emits: items joined with the separator, no terminator appended.
    void log(const std::vector<std::string>& items, std::string_view separator, platform::log::Level type);

    template <typename... Items>
    static void debug(const Items&... items) {
        emitIf(LogLevel::debug, platform::log::Level::debug, items...);
    }
    template <typename... Items>
    static void info(const Items&... items) {
        emitIf(LogLevel::info, platform::log::Level::info, items...);
    }
    template <typename... Items>
    static void error(const Items&... items) {
        emitIf(LogLevel::error, platform::log::Level::error, items...);
    }

    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" of a duration in seconds, a run count and the
    // full pipeline's duration in milliseconds.
    static std::string formatTimeWithPercentage(double time, double runs, double fullPipelineDuration);
    // Resident memory in whole MiB; 0 when it cannot be read.
    static uint64_t getMemoryUsage();
    static void logCurrentMemoryUsage(std::string_view message);

    // Category signposters of the engine.
    struct AudioEncoding {
        static const platform::log::Signposter& signposter();
    };
    struct FeatureExtractor {
        static const platform::log::Signposter& signposter();
    };
    struct TranscribeTask {
        static const platform::log::Signposter& signposter();
    };
    struct SignpostInterval {
        platform::log::SignpostID id = 0;
        bool open = false;
    };
    static SignpostInterval beginSignpost(std::string_view name, const platform::log::Signposter& signposter);
    static void endSignpost(std::string_view name, SignpostInterval& interval, const platform::log::Signposter& signposter);

    // Begins on construction and ends on every way out.
    class ScopedSignpost {
    public:
        ScopedSignpost(std::string_view name, const platform::log::Signposter& signposter)
            : name_(name), signposter_(signposter), interval_(beginSignpost(name, signposter)) {}
        ~ScopedSignpost() { endSignpost(name_, interval_, signposter_); }
        ScopedSignpost(const ScopedSignpost&) = delete;
        ScopedSignpost& operator=(const ScopedSignpost&) = delete;

    private:
        std::string name_;
        const platform::log::Signposter& signposter_;
        SignpostInterval interval_;
    };

private:
    Logging() = default;
    static bool emits(LogLevel threshold) {
        return static_cast<int>(shared().logLevel()) <= static_cast<int>(threshold);
    }
    template <typename... Items>
    static void emitIf(LogLevel threshold, platform::log::Level type, const Items&... items) {
        if (!emits(threshold)) return;
        shared().log(std::vector<std::string>{logText(items)...}, " ", type);
    }

    std::atomic<LogLevel> logLevel_{LogLevel::none};
    mutable std::mutex callbackMutex_;
    std::shared_ptr<const Callback> callback_;
};

// The same probes as free functions.
uint64_t getMemoryUsage();
void logCurrentMemoryUsage(std::string_view message);

} // namespace quarnel
