#pragma once
// The cloud service's refusals that the program remembers for a while, the memory that holds them,
// and the plan of a live start that asked for cloud recognition.
//
// CloudRefusals: two slots, one for refusals that hold for live sessions and files alike and one
// for files only. Thread contract: any thread may call; one lock guards both slots and is held only
// for a few steps (never across a wait); the clock must be callable from any thread; the log
// callback is called outside the lock. Nothing is persisted: every launch starts with both slots empty.
#include "MurmeloCore/Shared/ErrorCode.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace murmelo {

struct CloudRefusal {
    using Date = std::chrono::system_clock::time_point;
    static constexpr std::chrono::seconds shortSec{600};

    ErrorCode code;
    Date until;

    // "capacity" and "cloud-unavailable" are remembered for shortSec; every other code is not.
    static std::optional<CloudRefusal> heard(std::optional<ErrorCode> code, Date at);
    bool holds(Date at) const { return at < until; }
    bool operator==(const CloudRefusal&) const = default;
};

class CloudRefusals {
public:
    using Clock = std::function<CloudRefusal::Date()>;
    using Log = std::function<void(std::string_view)>;

    explicit CloudRefusals(Clock now = {}, Log log = {});
    CloudRefusals(const CloudRefusals&) = delete;
    CloudRefusals& operator=(const CloudRefusals&) = delete;

    // The application's memory: the system clock and mrmLog (defined by the application, Murmelo/Cloud).
    static CloudRefusals& shared();

    void note(std::optional<ErrorCode> code, bool filesOnly);
    // The code that keeps files away from the cloud now: the later-expiring of the two slots that hold
    // (the live one on a tie).
    std::optional<ErrorCode> activeForFiles() const;
    // The code that keeps live sessions away from the cloud now.
    std::optional<ErrorCode> activeForLive() const;

    // "2025-03-01 14:05:09 +0000"
    static std::string logDate(CloudRefusal::Date date);

private:
    const Clock now_;
    const Log log_;
    mutable std::mutex lock_;
    std::optional<CloudRefusal> last_;
    std::optional<CloudRefusal> lastFiles_;
};

// How a live session that asked for the cloud starts.
struct CloudStart {
    struct Here {
        std::string reason; // for the log: "offline" or the refusal's wire code
        bool operator==(const Here&) const = default;
    };
    struct Cloud {
        bool operator==(const Cloud&) const = default;
    };
    struct Offline {
        bool operator==(const Offline&) const = default;
    };
    std::variant<Here, Cloud, Offline> value;

    static CloudStart here(std::string reason) { return {Here{std::move(reason)}}; }
    static CloudStart cloud() { return {Cloud{}}; }
    static CloudStart offline() { return {Offline{}}; }
    bool operator==(const CloudStart&) const = default;

    // Reachability first, then the refusal, which moves the start here only when a local model exists.
    static CloudStart plan(bool online, bool modelHere, std::optional<ErrorCode> refused);
};

} // namespace murmelo
