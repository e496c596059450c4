#pragma once
// Decides when to offer to transcribe a call, when to take an offer back and when a transcribed call
// has ended, from the microphone and speaker activity of the catalogue's applications.
// A plain value: no clock, thread or timer. The owner serialises every call, passes every time in as
// seconds of uptime (monotonic), and arms its own timer at nextDeadline() so that the time rules fire
// without a new observation. Ids are catalogue ids (CallApp::id): the owner maps what the system
// reports to a row's id before it calls in.
#include "MurmeloCore/Radar/CallApps.h"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

class RadarDetector {
public:
    static constexpr double quietToEnd = 15;          // a tracked call ends after this long without activity
    static constexpr double withdrawAfterRelease = 5; // an offer goes once its microphone was off this long
    static constexpr double offerTimeout = 60;        // an unanswered offer goes after this long
    static constexpr double cooldown = 600;           // a timed-out application is not offered again for this long
    static constexpr double snoozeRelease = 60;       // a snooze ends once the microphone was off this long

    struct Activity {
        bool input = false;  // some process captures from a microphone
        bool output = false; // some process plays sound
        friend bool operator==(const Activity&, const Activity&) = default;
    };

    struct Action {
        enum class Kind { offer, withdraw, callEnded };
        Kind kind = Kind::offer;
        std::string id;
        static Action offer(std::string id) { return {Kind::offer, std::move(id)}; }
        static Action withdraw(std::string id) { return {Kind::withdraw, std::move(id)}; }
        static Action callEnded(std::string id) { return {Kind::callEnded, std::move(id)}; }
        friend bool operator==(const Action&, const Action&) = default;
    };

    struct Offer {
        std::string id;
        double at = 0; // when it was made
        friend bool operator==(const Offer&, const Offer&) = default;
    };

    // The kinds of the given rows; the first row of a repeated id wins.
    explicit RadarDetector(const std::vector<CallApp>& apps);

    // One evaluation step. Applications missing from `activity` count as silent; ids of unknown
    // kind are ignored. Actions come in order: at most one callEnded, one withdraw, one offer.
    std::vector<Action> update(double now, const std::map<std::string, Activity>& activity, bool canOffer);
    // The user's answer: accepting tracks the application, declining snoozes it.
    void answer(const std::string& id, bool accepted, double now);
    // Sets the tracked application directly and clears the quiet time.
    void track(std::optional<std::string> id);
    // The transcription session ended: nothing is tracked, and every application still holding
    // the microphone is snoozed.
    void sessionEnded(double now);
    // An application quit: ends its call or withdraws its offer, and forgets it.
    std::vector<Action> terminated(const std::string& id, double now);

    // The earliest time strictly after `t` at which a time rule can change what update() does.
    std::optional<double> nextDeadline(double t) const;
    bool needsTicks() const { return nextDeadline(lastNow_).has_value(); }

    const std::optional<Offer>& offer() const { return offer_; }
    const std::optional<std::string>& tracked() const { return tracked_; }

private:
    struct AppState {
        bool input = false;
        bool output = false;
        std::optional<double> inputSince;    // when the microphone last turned on; absent while off
        std::optional<double> inputOffSince; // when the microphone last turned off; absent while on
        bool snoozed = false;
        double cooldownUntil = -std::numeric_limits<double>::infinity();
    };

    void observe(double now, const std::map<std::string, Activity>& activity);
    bool active(const std::string& id) const;
    std::optional<CallKind> kind(const std::string& id) const;
    void advance(double now); // lastNow_ only moves forward

    std::map<std::string, CallKind> kinds_;
    std::map<std::string, AppState> apps_;
    std::optional<Offer> offer_;
    std::optional<std::string> tracked_;
    std::optional<double> quietSince_;
    bool canOffer_ = false;
    double lastNow_ = 0;
};

} // namespace murmelo
