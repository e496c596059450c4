/*
 * Replaces the sound server, the callout's window and tray, and real time with objects a test
 * drives through public fields. A sound change is scripted in two moves: the test edits `apps`,
 * then calls `changed`, the callback the live watch left there. Loops steps the radar's queue and
 * the main loop on one shared clock, so seconds of waiting pass at once and in a fixed order. The
 * callout desktop counts its own seconds, which Loops does not move, so panel timers need a
 * separate advance.
 */
#pragma once
// Doubles for the radar: a scripted sound server, a callout desktop with a manual clock, and a rig
// that runs the radar's queue and the main loop by hand on one clock.
#include "support/FakeMainLoop.h"
#include "Murmelo/Radar/CallRadar.h"
#include "Murmelo/Radar/CalloutDesktop.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace radartest {

using murmelo::AudioApps;
using murmelo::ScreenRect;

class FakeRadarAudio final : public murmelo::radar::RadarAudio {
public:
    std::vector<AudioApps::Group> apps;
    int reads = 0;
    int watchesMade = 0;
    int watchesLive = 0;
    std::function<void()> changed;

    static AudioApps::Group app(std::string id, bool input, bool output, std::string name = "") {
        AudioApps::Group g;
        g.id = std::move(id);
        g.name = name.empty() ? g.id : std::move(name);
        g.capturing = input;
        g.playing = output;
        return g;
    }

    // Works on a copy, so the filter hides the microphone state in this answer while `apps` keeps
    // what the test scripted.
    std::vector<AudioApps::Group> groups(const Filter& readInputOf) override {
        ++reads;
        auto out = apps;
        for (auto& g : out)
            if (!readInputOf(g.id)) g.capturing = false;
        return out;
    }

    std::unique_ptr<murmelo::radar::RadarWatch> watch(std::function<void()> onChange) override {
        ++watchesMade;
        // There is one callback slot: a new watch replaces it, and the end of a watch empties it.
        changed = std::move(onChange);
        return std::make_unique<Watch>(*this);
    }

private:
    struct Watch final : murmelo::radar::RadarWatch {
        explicit Watch(FakeRadarAudio& a) : audio(a) { ++audio.watchesLive; }
        ~Watch() override {
            --audio.watchesLive;
            audio.changed = {};
        }
        // The watch writes to its maker when it ends, so the audio fake must outlive it.
        FakeRadarAudio& audio;
    };
};

// The radar's queue and the main loop, both run by the test on one clock.
struct Loops {
    // Declared first because both executors below are built from it.
    std::shared_ptr<testsupport::FakeBridgeClock> clock = std::make_shared<testsupport::FakeBridgeClock>();
    std::shared_ptr<testsupport::FakeMainExecutor> queue = std::make_shared<testsupport::FakeMainExecutor>(clock);
    std::shared_ptr<testsupport::FakeMainExecutor> main = std::make_shared<testsupport::FakeMainExecutor>(clock);

    double uptime() const { return std::chrono::duration<double>(clock->monotonic().time_since_epoch()).count(); }
    void pump() {
        // A sum, not ||, so both loops get a turn in each pass; work one posts to the other runs
        // before this returns.
        while (queue->drain() + main->drain() > 0) {
        }
    }
    // Moves time in 10 ms steps; each runs the queue's timers that fall due, then the main loop.
    void advance(double seconds) {
        // Work already posted may set timers, and these must count from the time before the first
        // step.
        pump();
        auto left = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        while (left.count() > 0) {
            // The last step may be shorter: 25 ms goes as 10, 10 and 5.
            auto step = std::min(left, std::chrono::milliseconds(10));
            queue->advance(step);
            pump();
            left -= step;
        }
    }
};

class FakeCalloutWindow final : public murmelo::radar::CalloutWindow {
public:
    ScreenRect frame_{0, 0, 300, 1};
    bool visible = false;
    double alpha_ = 1;
    std::string accessibleName;
    // Kept for the test to call. Hiding the window or setting its alpha directly drops it, as a
    // cancelled fade must not finish later.
    std::function<void()> fadeDone;
    int fronts = 0;

    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& f) override { frame_ = f; }
    bool isVisible() const override { return visible; }
    void orderFront() override {
        visible = true;
        ++fronts;
    }
    void orderOut() override {
        visible = false;
        fadeDone = {};
    }
    double alpha() const override { return alpha_; }
    void setAlpha(double a) override {
        alpha_ = a;
        fadeDone = {};
    }
    void animateAlpha(double to, double, std::function<void()> done) override {
        // The end value applies at once and the duration is ignored.
        alpha_ = to;
        fadeDone = std::move(done);
    }
    void setContent(GtkWidget*) override {}
    void setAccessibleName(const std::string& name) override { accessibleName = name; }
};

class FakeCalloutDesktop final : public murmelo::radar::CalloutDesktop {
public:
    std::optional<ScreenRect> screen = ScreenRect{0, 0, 1920, 1050};
    std::optional<Icon> icon;
    bool reduce = false;
    double clock = 100;
    std::multimap<double, std::function<void()>> timers;
    // Not owned: it dangles once the caller of makeWindow destroys the window.
    FakeCalloutWindow* window = nullptr; // the last one made
    int windowsMade = 0;

    std::optional<ScreenRect> mainScreen() const override { return screen; }
    std::optional<Icon> trayIcon() const override { return icon; }
    bool reduceMotion() const override { return reduce; }
    std::unique_ptr<murmelo::radar::CalloutWindow> makeWindow() override {
        auto w = std::make_unique<FakeCalloutWindow>();
        window = w.get();
        ++windowsMade;
        return w;
    }
    double now() const override { return clock; }
    void after(double seconds, std::function<void()> work) override { timers.emplace(clock + seconds, std::move(work)); }

    void advance(double seconds) {
        double end = clock + seconds;
        while (!timers.empty() && timers.begin()->first <= end) {
            auto it = timers.begin();
            // The clock stands at the timer's due time while its work runs, so a timer set from
            // inside counts from there and still runs in this call if due by `end`.
            clock = it->first;
            auto work = std::move(it->second);
            // Erased before the call, since the work may add timers of its own.
            timers.erase(it);
            work();
        }
        clock = end;
    }
};

} // namespace radartest
