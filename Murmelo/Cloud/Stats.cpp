/*
 * Sends each count as a small POST on a detached thread and handles the status on the main loop,
 * where all the bookkeeping lives without locks. The three public counts follow one pattern: leave
 * if disabled, in flight or already recorded for today, send, then record the day or plan a retry.
 * The recorded days are in the defaults and survive a restart; the in-flight marks and retry
 * counters are members and do not.
 */
#include "Murmelo/Cloud/Stats.h"

#include "Murmelo/Cloud/Backend.h"
#include "Murmelo/Shared/MainExecutor.h"
#include "Murmelo/Shared/AppLog.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Net/Http.h"

#include <ctime>
#include <thread>

namespace murmelo {

using platform::foundation::Json;
namespace net = platform::net;

namespace {

constexpr const char* kPingDay = "statsPingDay";
constexpr const char* kUsedDay = "statsUsedDay";
constexpr const char* kFeatureDay = "statsFeatureDay.";
constexpr const char* kFirstLaunch = "statsFirstLaunchPending";
constexpr const char* kPath = "/rest/v1/rpc/stats_ping";

enum class Answer { accepted, refused, failed };

// Anything but 200 and 4xx counts as failed, so 0, 204, 302 and 503 all lead to a retry.
Answer classify(long status) {
    if (status == 200) return Answer::accepted;
    if (status >= 400 && status <= 499) return Answer::refused;
    return Answer::failed;
}

std::string failure(long status) { return status == 0 ? "network" : "HTTP " + std::to_string(status); }

// Reads nothing of the answer but its status.
class StatusOnly final : public net::ResponseHandler {
public:
    void head(const net::ResponseHead& head) override { status = head.status; }
    void data(std::string_view) override {}
    long status = 0;
};

} // namespace

Stats::Stats(Environment environment) : env_(std::move(environment)) {}

std::string Stats::today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The date takes 10 characters and the terminator, which fits the 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string Stats::day() const { return env_.day ? env_.day() : today(); }

void Stats::log(const std::string& line) const {
    if (env_.log) {
        env_.log(line);
    } else {
        mrmLog(line);
    }
}

// The flag must be text: a JSON true or the number 1 leaves the counts off. The later code uses
// env_.backend without a null check and relies on this test having passed.
bool Stats::enabled() const {
    auto flag = env_.info.find("MRMStats");
    return flag != env_.info.end() && flag->is_string() && flag->get<std::string>() == "1" && env_.backend &&
           env_.backend->configured();
}

void Stats::send(Json body, std::function<void(long)> done) {
    net::Request request;
    request.method = "POST";
    request.url = env_.backend->url() + kPath;
    auto version = env_.info.find("CFBundleShortVersionString");
    body["p_version"] = version != env_.info.end() && version->is_string() ? version->get<std::string>() : std::string();
    body["p_lang"] = env_.russian && env_.russian() ? "ru" : "en";
    request.timeout = std::chrono::seconds(10);
    request.headers = {{"apikey", env_.backend->key()},
                       {"x-client-info", env_.backend->clientInfo()},
                       {"content-type", "application/json"},
                       {"accept", "application/json"}};
    request.body = body.dump();
    // Everything the request needs is copied out of env_ before the thread starts, so the thread
    // never reads the object's members; done runs on the main loop.
    MainExecutor* loop = env_.loop;
    std::thread([request = std::move(request), loop, done = std::move(done)] {
        long status = 0;
        try {
            StatusOnly answer;
            net::send(request, answer);
            // Set only when net::send returns normally. If a 200 arrives and the connection then
            // breaks, the exception leaves 0, and the count is treated as failed.
            status = answer.status;
        } catch (const std::exception&) {
            status = 0;
        }
        loop->post([done, status] { done(status); });
    }).detach();
}

void Stats::pingIfNeeded() {
    if (!enabled() || sending_) return;
    // The day is fixed before sending: a count sent at 23:59 and answered at 00:01 is recorded for
    // the day it was sent.
    const std::string d = day();
    if (env_.defaults->string(kPingDay) == d) return;
    if (!net::isAllowedUrl(env_.backend->url() + kPath)) return;
    const bool first = env_.defaults->boolean(kFirstLaunch).value_or(false);
    sending_ = true;
    send(Json{{"p_metric", "mac_active"}, {"p_first", first}}, [this, d, first](long status) {
        sending_ = false;
        switch (classify(status)) {
        case Answer::accepted:
            env_.defaults->set(kPingDay, d);
            // Cleared only on acceptance. After a refusal the flag stays, and the next day's count
            // carries it again.
            if (first) env_.defaults->remove(kFirstLaunch);
            log(std::string("stats: daily count sent") + (first ? " (first launch)" : ""));
            break;
        case Answer::refused:
            env_.defaults->set(kPingDay, d);
            log("stats: daily count refused (HTTP " + std::to_string(status) + "), not again today");
            break;
        case Answer::failed:
            log("stats: daily count failed (" + failure(status) + ")");
            scheduleRetry(d);
            // Skips the midnight check below: the planned retry asks for the current day itself
            // when it fires.
            return;
        }
        // Midnight passed while the request was in flight: the new day's count is due.
        if (day() != d) pingIfNeeded();
    });
}

// Allows one timer at a time and five a day. If the count fails at 9:00 and on every retry, the
// timers fire at about 9:10, 9:20, 9:30, 9:40 and 9:50, and the sixth failure plans none. The
// limit is on timers only: a direct call to pingIfNeeded() still sends.
void Stats::scheduleRetry(const std::string& failedDay) {
    if (failedDay != retryDay_) {
        retryDay_ = failedDay;
        retries_ = 0;
    }
    if (retryPending_ || retries_ >= maxRetries) return;
    ++retries_;
    retryPending_ = true;
    env_.loop->postAfter(retryDelay, [this] {
        retryPending_ = false;
        pingIfNeeded();
    });
}

// Works like the daily count but has no follow-up after midnight, since a use belongs to the day
// on which it happened.
void Stats::noteUse() {
    if (!enabled() || useSending_) return;
    const std::string d = day();
    if (env_.defaults->string(kUsedDay) == d) return;
    if (!net::isAllowedUrl(env_.backend->url() + kPath)) return;
    useSending_ = true;
    send(Json{{"p_metric", "mac_used"}}, [this, d](long status) {
        useSending_ = false;
        switch (classify(status)) {
        case Answer::accepted:
            env_.defaults->set(kUsedDay, d);
            log("stats: day of use counted");
            break;
        case Answer::refused:
            env_.defaults->set(kUsedDay, d);
            log("stats: day of use refused (HTTP " + std::to_string(status) + "), not again today");
            break;
        case Answer::failed:
            log("stats: day of use failed (" + failure(status) + ")");
            scheduleUseRetry(d);
            break;
        }
    });
}

// Has the same limits as scheduleRetry(), with counters of its own, so failures of one count do
// not use up the retries of the other.
void Stats::scheduleUseRetry(const std::string& failedDay) {
    if (failedDay != useRetryDay_) {
        useRetryDay_ = failedDay;
        useRetries_ = 0;
    }
    if (useRetryPending_ || useRetries_ >= maxRetries) return;
    ++useRetries_;
    useRetryPending_ = true;
    env_.loop->postAfter(retryDelay, [this, failedDay] {
        useRetryPending_ = false;
        // A use of yesterday is not counted for today.
        if (day() == failedDay) noteUse();
    });
}

// The name serves as the metric sent, as the end of the defaults key and as the in-flight mark, so
// different features never block each other, while a repeated call during a request is dropped.
void Stats::noteFeature(const std::string& feature) {
    if (!enabled() || featureSending_.count(feature)) return;
    const std::string d = day();
    const std::string key = kFeatureDay + feature;
    if (env_.defaults->string(key) == d) return;
    if (!net::isAllowedUrl(env_.backend->url() + kPath)) return;
    featureSending_.insert(feature);
    send(Json{{"p_metric", feature}}, [this, d, key, feature](long status) {
        // Must be erased whatever the answer, or this feature would not be sent again until the
        // program restarts.
        featureSending_.erase(feature);
        switch (classify(status)) {
        case Answer::accepted:
            env_.defaults->set(key, d);
            log("stats: " + feature + " counted");
            break;
        case Answer::refused:
            env_.defaults->set(key, d);
            log("stats: " + feature + " refused (HTTP " + std::to_string(status) + "), not again today");
            break;
        case Answer::failed:
            log("stats: " + feature + " failed (" + failure(status) + ")");
            // The first failure of a day stores the day and plans a retry; if that fails on the
            // same day, the stored day matches and no further timer is set.
            if (featureRetried_[feature] == d) return;
            featureRetried_[feature] = d;
            env_.loop->postAfter(retryDelay, [this, feature] { noteFeature(feature); });
            break;
        }
    });
}

} // namespace murmelo
