#pragma once
// Feeds the radar detector from the sound server: which catalogue applications hold a microphone
// stream (a running record stream on an input) and which play (a running playback stream), with the
// uptime, and hands the detector's actions to the host on the main thread. In listeners mode it
// evaluates on the server's stream and client events (debounced by 0.25 s), sweeps every 30 s and
// arms a timer at the detector's next deadline; in polling mode it evaluates every second.
//
// The desktop says nothing when an application quits: the processes of the catalogue applications'
// streams are watched instead, and when the last watched one of a row ends, the row has terminated.
//
// Linux reports one application under several ids ("firefox", "org.mozilla.firefox"): every id is
// mapped to its catalogue row and the activity of one row's ids is merged before the detector sees it.
//
// Thread contract: the interface is called on the main thread; each call only posts its work to the
// radar's serial queue, in call order. Every field but onAction lives on that queue. Actions reach
// onAction on the main thread, one post per batch. Timers, the debounce and the watch hold the radar
// weakly.
#include "Murmelo/Radar/RadarAudio.h"
#include "Murmelo/Shared/MainExecutor.h"
#include "MurmeloCore/Radar/RadarDetector.h"
#include "MurmeloCore/Radar/RadarMode.h"
#include "Platform/Foundation/ProcessExits.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo::radar {

class CallRadar : public std::enable_shared_from_this<CallRadar> {
public:
    static constexpr double debounce = 0.25;
    static constexpr double sweep = 30;
    static constexpr double poll = 1;
    static constexpr double deadlineSlack = 0.02; // lets the detector see its threshold as reached

    struct Services {
        std::shared_ptr<MainExecutor> main;
        std::shared_ptr<MainExecutor> queue; // serial: "mrm.radar" in the program
        std::function<double()> uptime;      // monotonic seconds
        std::shared_ptr<RadarAudio> audio;
        std::function<void(std::string_view)> log; // none: nothing is logged
    };

    // Throws std::invalid_argument when main, queue, uptime or audio is missing.
    static std::shared_ptr<CallRadar> make(RadarMode mode, Services services);

    // Set before start(); main thread.
    std::function<void(const RadarDetector::Action&)> onAction;

    void start();
    // Stops observing and forgets everything the detector knew.
    void stop();
    void setGate(bool canOffer);
    void answer(const std::string& id, bool accepted);
    void sessionEnded();
    // An application quit, by any id the system knows it by.
    void terminated(const std::string& id);

    RadarMode mode() const { return mode_; }
    // Read on the queue (the tests' queue is their own thread).
    bool running() const { return running_; }
    std::optional<double> armedDeadline() const { return armedDeadline_; }
    int watches() const { return watches_; }

    // The catalogue id of an id the system reports; none outside the catalogue.
    static std::optional<std::string> catalogueId(const std::string& id);

private:
    struct Token {};

public:
    CallRadar(Token, RadarMode mode, Services services);

private:
    void evaluate();
    void watchProcesses(const std::vector<AudioApps::Group>& groups);
    void processEnded(unsigned generation, int pid);
    void terminatedOnQueue(const std::string& id);
    void scheduleEvaluate();
    void scheduleDeadline();
    void startWatching();
    void stopWatching();
    void startPeriodic(double interval, unsigned generation);
    void deliver(const std::vector<RadarDetector::Action>& actions);
    void log(const std::string& line) const;
    void post(std::function<void(CallRadar&)> work);
    void postAfter(double seconds, std::function<void(CallRadar&)> work);

    const RadarMode mode_;
    Services services_;

    // On the queue:
    RadarDetector detector_;
    bool running_ = false;
    bool canOffer_ = false;
    bool evaluatePending_ = false;
    std::unique_ptr<RadarWatch> watch_;
    unsigned periodicGeneration_ = 0;
    unsigned deadlineGeneration_ = 0;
    std::optional<double> armedDeadline_;
    std::map<std::string, bool> logged_;
    std::function<void(const RadarDetector::Action&)> deliverTo_;
    int watches_ = 0;
    std::unique_ptr<platform::foundation::ProcessExits> exits_;
    unsigned exitsGeneration_ = 0;
    std::map<int, std::string> exitRows_; // watched process -> catalogue id
};

// A MainExecutor over its own serial queue: the radar's queue in the program.
std::shared_ptr<MainExecutor> makeSerialExecutor(const std::string& label);
// Seconds of uptime (CLOCK_MONOTONIC).
double systemUptime();

} // namespace murmelo::radar
