#pragma once
// Small anonymous usage counts sent to the backend's "stats_ping", at most once per local day and
// metric: "mac_active" (the program ran; with the first-launch flag), "mac_used" (it was used) and
// one per feature. Only when the bundle's "MRMStats" is the text "1" and the backend is configured;
// otherwise nothing is ever sent. What leaves the machine: the metric, the first-launch flag (daily
// count only), the version and "ru" or "en"; no device id, no token.
//
// A count the server accepts (200) or refuses (4xx) is done for the day (recorded in the defaults);
// a failed one is retried 10 minutes later, at most 5 times a day (1 for a feature).
//
// Thread contract: call on the main loop's thread only; each request runs on a thread of its own
// and its answer is handled back on the main loop. The object must outlive its requests and timers
// (the application keeps one for its whole life).
#include "Platform/Foundation/Json.h"

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo {

class Backend;
class MainExecutor;

class Stats {
public:
    static constexpr std::chrono::minutes retryDelay{10};
    static constexpr int maxRetries = 5;

    struct Environment {
        platform::foundation::Json info; // the bundle's information dictionary
        Backend* backend = nullptr;
        platform::defaults::UserDefaults* defaults = nullptr;
        MainExecutor* loop = nullptr;
        std::function<std::string()> day;    // none: today in the local time zone, "yyyy-MM-dd"
        std::function<bool()> russian;       // the interface language is Russian; none: no
        std::function<void(std::string_view)> log; // none: mrmLog
    };
    explicit Stats(Environment environment);

    bool enabled() const;
    void pingIfNeeded();
    void noteUse();
    void noteFeature(const std::string& feature);

    static std::string today();

private:
    // Status of the answer, 0 without one.
    void send(platform::foundation::Json body, std::function<void(long)> done);
    std::string day() const;
    void log(const std::string& line) const;
    void scheduleRetry(const std::string& failedDay);
    void scheduleUseRetry(const std::string& failedDay);

    Environment env_;
    bool sending_ = false;
    bool retryPending_ = false;
    std::string retryDay_;
    int retries_ = 0;
    bool useSending_ = false;
    bool useRetryPending_ = false;
    std::string useRetryDay_;
    int useRetries_ = 0;
    std::set<std::string> featureSending_;
    std::map<std::string, std::string> featureRetried_;
};

} // namespace murmelo
