/*
 * Turns timed microphone and speaker readings into offers, withdrawals and call ends. update()
 * folds a reading into the per-application states, then ends a quiet call, withdraws an open
 * offer, makes a new one, and last lifts snoozes and drops entries that no longer matter.
 * answer(), track(), sessionEnded() and terminated() change the same state between readings.
 * nextDeadline() works out the next wake-up from that state and the same constants, so a time rule
 * changed in update() has to change there too.
 */
#include "MurmeloCore/Radar/RadarDetector.h"

#include <algorithm>
#include <cmath>

namespace murmelo {

RadarDetector::RadarDetector(const std::vector<CallApp>& apps) {
    for (const CallApp& app : apps) kinds_.emplace(app.id, app.kind); // emplace keeps the first
}

std::optional<CallKind> RadarDetector::kind(const std::string& id) const {
    if (auto it = kinds_.find(id); it != kinds_.end()) return it->second;
    return std::nullopt;
}

void RadarDetector::advance(double now) { lastNow_ = std::max(lastNow_, now); }

// The new map is built apart from apps_, so each earlier state can be read while its successor is
// written. Applications already held come first and read as silent when the reading lacks them;
// then come newly seen ones of a known kind.
void RadarDetector::observe(double now, const std::map<std::string, Activity>& activity) {
    std::map<std::string, AppState> next;
    auto see = [&](const std::string& id, const AppState* before) {
        Activity seen;
        if (auto it = activity.find(id); it != activity.end()) seen = it->second;
        AppState state = before ? *before : AppState{};
        // Times are stamped only at first sight or when the microphone changes. With readings of
        // "on" at 10, 11 and 12, inputSince stays 10, which makes the later wait one of continuous
        // use.
        if (!before || before->input != seen.input) {
            if (seen.input) {
                state.inputSince = now;
                state.inputOffSince.reset();
            } else {
                state.inputSince.reset();
                state.inputOffSince = now;
            }
        }
        state.input = seen.input;
        state.output = seen.output;
        next[id] = state;
    };
    for (const auto& [id, state] : apps_) see(id, &state);
    for (const auto& [id, seen] : activity) {
        if (!apps_.contains(id) && kind(id)) see(id, nullptr);
    }
    apps_ = std::move(next);
}

// An id without an entry counts as inactive, so a tracked id that never shows up in the readings
// ends 15 s after the first update() that finds it quiet.
bool RadarDetector::active(const std::string& id) const {
    auto it = apps_.find(id);
    if (it == apps_.end()) return false;
    // A browser plays sound for far more than calls, so only its microphone keeps a call alive.
    return it->second.input || (it->second.output && kind(id) != CallKind::browser);
}

std::vector<RadarDetector::Action> RadarDetector::update(double now, const std::map<std::string, Activity>& activity,
                                                         bool canOffer) {
    lastNow_ = now;
    canOffer_ = canOffer;
    observe(now, activity);
    std::vector<Action> actions;

    bool mayOffer = !tracked_;
    if (tracked_) {
        if (active(*tracked_)) {
            quietSince_.reset();
        } else {
            // Quiet from 100 on ends the call at 115; activity at 110 clears the mark and the
            // count starts afresh.
            if (!quietSince_) quietSince_ = now;
            if (now - *quietSince_ >= quietToEnd) {
                actions.push_back(Action::callEnded(*tracked_));
                tracked_.reset();
                quietSince_.reset();
                // The ended call frees the slot at once, so another application can be offered in
                // this same step.
                mayOffer = true;
            }
        }
    }
    mayOffer = mayOffer && canOffer;

    if (offer_) {
        auto it = apps_.find(offer_->id);
        AppState* state = it == apps_.end() ? nullptr : &it->second;
        bool withdraw = false;
        // Only the timeout branch sets a cooldown, and it is tested last: an offer whose
        // microphone was released long enough goes without one even if it has also timed out.
        if (!canOffer) {
            withdraw = true;
        } else if (state && !state->input && state->inputOffSince &&
                   now - *state->inputOffSince >= withdrawAfterRelease) {
            withdraw = true;
        } else if (now - offer_->at >= offerTimeout) {
            withdraw = true;
            // An offer made at 0 and left unanswered goes at 60, and its application is passed
            // over until 660.
            if (state) state->cooldownUntil = now + cooldown;
        }
        if (withdraw) {
            actions.push_back(Action::withdraw(offer_->id));
            offer_.reset();
        }
    }

    if (mayOffer && !offer_) {
        const std::string* best = nullptr;
        double bestSince = 0;
        for (const auto& [id, state] : apps_) { // map order: on equal times the smaller id stays
            const auto appKind = kind(id);
            if (!state.input || state.snoozed || now < state.cooldownUntil || !appKind || !state.inputSince) continue;
            if (now - *state.inputSince < CallApps::waitSeconds(*appKind)) continue;
            // The longest-held microphone wins, whatever the kind. At 13, a meeting on since 10
            // and a browser on since 4 have both waited long enough, and the browser is offered.
            if (!best || *state.inputSince < bestSince) {
                best = &id;
                bestSince = *state.inputSince;
            }
        }
        if (best) {
            offer_ = Offer{*best, now};
            actions.push_back(Action::offer(*best));
        }
    }

    for (auto& [id, state] : apps_) {
        // A microphone that comes back within the 60 s clears inputOffSince, so a short mute does
        // not lift the snooze.
        if (state.snoozed && !state.input && state.inputOffSince && now - *state.inputOffSince >= snoozeRelease) {
            state.snoozed = false;
        }
    }

    // An entry stays while it still holds a snooze, a running cooldown, the tracked call or the
    // open offer; dropping it earlier would forget a refusal or timeout.
    std::erase_if(apps_, [&](const auto& entry) {
        const auto& [id, state] = entry;
        return !activity.contains(id) && !state.input && !state.snoozed && now >= state.cooldownUntil &&
               tracked_ != id && !(offer_ && offer_->id == id);
    });
    return actions;
}

void RadarDetector::answer(const std::string& id, bool accepted, double now) {
    advance(now);
    if (offer_ && offer_->id == id) offer_.reset();
    if (accepted) {
        tracked_ = id;
        quietSince_.reset();
        return;
    }
    if (auto it = apps_.find(id); it != apps_.end()) {
        AppState& state = it->second;
        state.snoozed = true;
        if (!state.input && !state.inputOffSince) state.inputOffSince = now; // the release time starts now
    }
}

void RadarDetector::track(std::optional<std::string> id) {
    tracked_ = std::move(id);
    quietSince_.reset();
}

void RadarDetector::sessionEnded(double now) {
    tracked_.reset();
    quietSince_.reset();
    for (auto& [id, state] : apps_) {
        // Without the snooze the next update() would find inputSince long past the wait and could
        // offer the call that was just transcribed.
        if (state.input) state.snoozed = true;
    }
    advance(now);
}

std::vector<RadarDetector::Action> RadarDetector::terminated(const std::string& id, double now) {
    advance(now);
    std::vector<Action> actions;
    if (tracked_ == id) {
        actions.push_back(Action::callEnded(id));
        tracked_.reset();
        quietSince_.reset();
    }
    if (offer_ && offer_->id == id) {
        offer_.reset();
        actions.push_back(Action::withdraw(id));
    }
    // Snooze and cooldown go with the entry, so a relaunched application starts with a clean
    // state.
    apps_.erase(id);
    return actions;
}

std::optional<double> RadarDetector::nextDeadline(double t) const {
    std::optional<double> best;
    auto consider = [&](double at) {
        // Times at or before t are skipped, or the owner's timer would be armed for a moment
        // already past.
        if (std::isfinite(at) && at > t && (!best || at < *best)) best = at;
    };
    if (tracked_ && quietSince_) consider(*quietSince_ + quietToEnd);
    if (offer_) {
        consider(offer_->at + offerTimeout);
        if (auto it = apps_.find(offer_->id); it != apps_.end()) {
            const AppState& state = it->second;
            if (!state.input && state.inputOffSince) consider(*state.inputOffSince + withdrawAfterRelease);
        }
    }
    for (const auto& [id, state] : apps_) {
        if (!tracked_ && !offer_ && canOffer_ && state.input && !state.snoozed && state.inputSince) {
            if (auto appKind = kind(id)) {
                // Both limits must have passed: a meeting microphone on since 600 with a cooldown
                // until 660 gives 660, not 603.
                consider(std::max(state.cooldownUntil, *state.inputSince + CallApps::waitSeconds(*appKind)));
            }
        }
        if (state.snoozed && !state.input && state.inputOffSince) consider(*state.inputOffSince + snoozeRelease);
    }
    return best;
}

} // namespace murmelo
