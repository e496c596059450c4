/*
 * Turns the sound server's stream groups into detector input and passes the detector's actions on
 * to the main thread. Public calls, stream events and timers all end up on the serial queue, where
 * evaluate() merges the groups by catalogue row, updates the detector, delivers its actions and
 * arms the next deadline. Process exits take a second path, through processEnded() to
 * terminatedOnQueue(). Pending timers are not cancelled: the periodic and deadline timers carry a
 * generation number and do nothing once their counter has moved on.
 */
#include "Murmelo/Radar/CallRadar.h"

#include "MurmeloCore/Radar/CallApps.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace murmelo::radar {

std::shared_ptr<CallRadar> CallRadar::make(RadarMode mode, Services services) {
    if (!services.main || !services.queue || !services.uptime || !services.audio)
        throw std::invalid_argument("CallRadar needs main, queue, uptime and audio");
    // post() and postAfter() depend on weak_from_this(), which stays empty unless a shared_ptr
    // owns the radar; an instance built any other way would silently drop its work.
    return std::make_shared<CallRadar>(Token{}, mode, std::move(services));
}

CallRadar::CallRadar(Token, RadarMode mode, Services services)
    : mode_(mode), services_(std::move(services)), detector_(CallApps::all()) {}

std::optional<std::string> CallRadar::catalogueId(const std::string& id) {
    const CallApp* app = CallApps::app(id);
    if (!app) return std::nullopt;
    return app->id;
}

void CallRadar::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

void CallRadar::post(std::function<void(CallRadar&)> work) {
    services_.queue->post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void CallRadar::postAfter(double seconds, std::function<void(CallRadar&)> work) {
    // Rounded up to whole milliseconds so that the delay is not cut short: 0.0204 s becomes 21 ms.
    // A negative delay becomes 0.
    auto ms = std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(0.0, seconds) * 1000)));
    services_.queue->postAfter(ms, [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void CallRadar::start() {
    // Copied on the caller's thread, so the queue never reads onAction itself. A start() while
    // running is ignored together with its callback.
    auto deliverTo = onAction;
    post([deliverTo = std::move(deliverTo)](CallRadar& self) {
        if (self.running_) return;
        self.running_ = true;
        self.deliverTo_ = deliverTo;
        self.log("radar: on (" + std::string(rawValue(self.mode_)) + ")");
        // An exit posted by an earlier ProcessExits may still be queued after a stop(); its older
        // number makes processEnded() drop it. The callback only posts, which keeps exitRows_ on
        // the queue.
        unsigned generation = ++self.exitsGeneration_;
        self.exits_ = std::make_unique<platform::foundation::ProcessExits>(
            [weak = self.weak_from_this(), queue = self.services_.queue, generation](int pid) {
                queue->post([weak, generation, pid] {
                    if (auto radar = weak.lock()) radar->processEnded(generation, pid);
                });
            });
        self.startWatching();
        self.evaluate();
    });
}

void CallRadar::stop() {
    post([](CallRadar& self) {
        if (!self.running_) return;
        self.running_ = false;
        self.stopWatching();
        ++self.exitsGeneration_;
        self.exits_.reset();
        self.exitRows_.clear();
        self.detector_ = RadarDetector(CallApps::all());
        self.logged_.clear();
        self.log("radar: off");
    });
}

// The gate is remembered while the radar is stopped, and stop() leaves it alone, so the next
// start() evaluates with the last value.
void CallRadar::setGate(bool canOffer) {
    post([canOffer](CallRadar& self) {
        if (self.canOffer_ == canOffer) return;
        self.canOffer_ = canOffer;
        if (self.running_) self.evaluate();
    });
}

void CallRadar::answer(const std::string& id, bool accepted) {
    post([id, accepted](CallRadar& self) {
        self.detector_.answer(id, accepted, self.services_.uptime());
        self.scheduleDeadline();
    });
}

void CallRadar::sessionEnded() {
    post([](CallRadar& self) {
        self.detector_.sessionEnded(self.services_.uptime());
        self.scheduleDeadline();
    });
}

void CallRadar::terminated(const std::string& id) {
    post([id](CallRadar& self) { self.terminatedOnQueue(id); });
}

void CallRadar::terminatedOnQueue(const std::string& id) {
    auto row = catalogueId(id);
    if (!running_ || !row) return;
    deliver(detector_.terminated(*row, services_.uptime()));
    scheduleDeadline();
}

void CallRadar::watchProcesses(const std::vector<AudioApps::Group>& groups) {
    if (!exits_) return;
    for (const auto& group : groups) {
        auto row = catalogueId(group.id);
        if (!row) continue;
        // Runs at each evaluation, so known processes are skipped, and one whose watch failed is
        // tried again next time. An entry stays after its streams end, until the process exits or
        // the radar stops.
        for (int pid : group.processes)
            if (!exitRows_.count(pid) && exits_->watch(pid)) exitRows_[pid] = *row;
    }
}

void CallRadar::processEnded(unsigned generation, int pid) {
    if (generation != exitsGeneration_) return;
    auto it = exitRows_.find(pid);
    if (it == exitRows_.end()) return;
    // Copied because the erase destroys the entry. With processes 10 and 11 on one row, the end of
    // 10 still finds 11 and returns; the end of 11 reports the row as terminated.
    std::string row = it->second;
    exitRows_.erase(it);
    // An application may play and record from several processes: it has quit when the last ends.
    for (const auto& [other, otherRow] : exitRows_)
        if (otherRow == row) return;
    terminatedOnQueue(row);
}

void CallRadar::startWatching() {
    switch (mode_) {
    case RadarMode::listeners: {
        ++watches_;
        watch_ = services_.audio->watch([weak = weak_from_this(), queue = services_.queue] {
            queue->post([weak] {
                if (auto self = weak.lock()) self->scheduleEvaluate();
            });
        });
        // Not fatal: the sweep below still evaluates every 30 s, and deadlines are still armed.
        if (!watch_) log("radar: stream listener failed");
        startPeriodic(sweep, ++periodicGeneration_);
        break;
    }
    case RadarMode::polling: startPeriodic(poll, ++periodicGeneration_); break;
    case RadarMode::off: break;
    }
}

void CallRadar::stopWatching() {
    ++periodicGeneration_;
    ++deadlineGeneration_;
    armedDeadline_.reset();
    watch_.reset();
    evaluatePending_ = false;
}

// Each round arms the next after its evaluation, under the same generation, so one increment ends
// the whole chain. The first round comes one interval late, which is why start() evaluates by
// itself.
void CallRadar::startPeriodic(double interval, unsigned generation) {
    postAfter(interval, [interval, generation](CallRadar& self) {
        if (self.periodicGeneration_ != generation) return;
        self.evaluate();
        self.startPeriodic(interval, generation);
    });
}

// The first event opens the wait and later ones do not extend it: events at 0, 0.1 and 0.2 s give
// one evaluation at about 0.25 s, so a steady stream of events cannot put it off.
void CallRadar::scheduleEvaluate() {
    if (!running_ || evaluatePending_) return;
    evaluatePending_ = true;
    postAfter(debounce, [](CallRadar& self) {
        if (!self.evaluatePending_) return;
        self.evaluatePending_ = false;
        self.evaluate();
    });
}

void CallRadar::evaluate() {
    if (!running_) return;
    // Every id of one catalogue row counts as that row.
    std::map<std::string, RadarDetector::Activity> activity;
    auto groups = services_.audio->groups([](const std::string& id) { return CallApps::app(id) != nullptr; });
    watchProcesses(groups);
    for (const auto& group : groups) {
        auto row = catalogueId(group.id);
        if (!row) continue;
        auto& seen = activity[*row];
        seen.input = seen.input || group.capturing;
        seen.output = seen.output || group.playing;
    }

    // Logs changes only. A row first seen without a microphone is recorded silently; a row that
    // left the snapshot is handled by the second loop.
    for (const auto& [id, seen] : activity) {
        auto it = logged_.find(id);
        if (it != logged_.end() && it->second == seen.input) continue;
        if (seen.input) log("radar: " + id + " microphone on");
        else if (it != logged_.end()) log("radar: " + id + " microphone off");
        logged_[id] = seen.input;
    }
    for (auto it = logged_.begin(); it != logged_.end();) {
        if (activity.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second) log("radar: " + it->first + " microphone off");
        it = logged_.erase(it);
    }

    deliver(detector_.update(services_.uptime(), activity, canOffer_));
    scheduleDeadline();
}

// The increment comes before the early returns, so an older timer is void even when no new one is
// armed. Polling needs none, as it evaluates every second anyway. With now at 100 and a deadline
// at 108 the timer runs after about 8.02 s; a deadline already past waits just the slack.
void CallRadar::scheduleDeadline() {
    ++deadlineGeneration_;
    armedDeadline_.reset();
    if (!running_ || mode_ != RadarMode::listeners) return;
    double now = services_.uptime();
    auto deadline = detector_.nextDeadline(now);
    if (!deadline) return;
    armedDeadline_ = deadline;
    unsigned generation = deadlineGeneration_;
    postAfter(std::max(*deadline - now, 0.0) + deadlineSlack, [generation](CallRadar& self) {
        if (self.deadlineGeneration_ != generation) return;
        self.evaluate();
    });
}

// The post holds copies of the callback and the actions, not the radar, so a batch under way still
// arrives after stop() or destruction.
void CallRadar::deliver(const std::vector<RadarDetector::Action>& actions) {
    if (actions.empty() || !deliverTo_) return;
    services_.main->post([to = deliverTo_, actions] {
        for (const auto& action : actions) to(action);
    });
}

namespace {

class SerialExecutor final : public MainExecutor {
public:
    explicit SerialExecutor(const std::string& label) : queue_(label) {}
    void post(Work work) override { queue_.async(std::move(work)); }
    void postAfter(std::chrono::milliseconds delay, Work work) override { queue_.asyncAfter(delay, std::move(work)); }

private:
    platform::dispatch::SerialQueue queue_;
};

} // namespace

std::shared_ptr<MainExecutor> makeSerialExecutor(const std::string& label) {
    return std::make_shared<SerialExecutor>(label);
}

// Setting the wall clock does not move this clock, so differences between two readings stay valid:
// 12 s and 500000000 ns read as 12.5.
double systemUptime() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace murmelo::radar
