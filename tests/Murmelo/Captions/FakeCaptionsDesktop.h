/*
 * Stands in for the window system, the clock and the stored defaults, so that captions tests need
 * neither a display nor real waiting. FakeDesktop hands each window to its caller and remembers
 * the latest by raw pointer, through which a test inspects it. Nothing runs by itself: delayed
 * work and timer ticks wait for advance(), and the end of a fade waits for finishFade(). A timer
 * unregisters itself from the desktop when destroyed, so the desktop must outlive the timers it
 * hands out.
 */
#pragma once
// A scripted desktop for the captions bar: screens, pointer and keys set by the test, windows that
// record what was done to them, and a manual clock that runs delayed work and timers as it advances.
#include "Murmelo/Captions/CaptionsDesktop.h"
#include "Platform/Defaults/UserDefaults.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace murmelo::captions::test {

class MemoryDefaults final : public platform::defaults::UserDefaults {
public:
    using Json = platform::defaults::Json;
public:
    std::optional<Json> object(std::string_view key) const override {
        auto found = values.find(std::string(key));
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void set(std::string_view key, Json value) override {
        // Storing null means removing, so a key set to null later reads as absent.
        if (value.is_null()) values.erase(std::string(key));
        else values[std::string(key)] = std::move(value);
    }
    void remove(std::string_view key) override { values.erase(std::string(key)); }
    std::map<std::string, Json> values;
};

class FakeWindow final : public CaptionsWindow {
public:
    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& frame) override {
        frame_ = frame;
        // Counted even when the new frame equals the old one.
        ++placements;
    }
    bool isVisible() const override { return visible; }
    void orderFront() override { visible = true; }
    void orderOut() override {
        visible = false;
        // Hiding drops a completion still waiting, so a later finishFade() does nothing. Setting
        // the alpha directly does the same.
        fadeDone = {};
    }
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override {
        alpha_ = alpha;
        fadeDone = {};
    }
    // The fade lands at once; its completion waits for finishFade(), as a real one would.
    void animateAlpha(double to, double, std::function<void()> done) override {
        // A second fade replaces the waiting completion of the first, which then never runs.
        alpha_ = to;
        ++fades;
        fadeDone = std::move(done);
    }
    void finishFade() {
        // The callback is taken out and the member cleared before the call, because done may hide
        // the window or start another fade, and both write to fadeDone. The explicit clearing
        // matters, as a moved-from std::function is in an unspecified state.
        auto done = std::move(fadeDone);
        fadeDone = {};
        if (done) done();
    }
    void setAcceptsMouse(bool accepts) override { acceptsMouse = accepts; }
    void beginDrag() override { ++drags; }
    void setContent(GtkWidget*) override {}
    std::optional<std::size_t> screenIndex() const override { return screen; }

    ScreenRect frame_;
    bool visible = false;
    double alpha_ = 1;
    bool acceptsMouse = true;
    int placements = 0;
    int fades = 0;
    int drags = 0;
    std::optional<std::size_t> screen;
    std::function<void()> fadeDone;
};

class FakeDesktop final : public CaptionsDesktop {
public:
    std::vector<CaptionsScreen> screens() const override { return screenList; }
    std::optional<ScreenPoint> pointer() const override { return pointerAt; }
    bool moveKeyHeld() const override { return superHeld; }
    bool leftButtonDown() const override { return buttonDown; }
    bool reduceMotion() const override { return reduced; }
    std::unique_ptr<CaptionsWindow> makeWindow(const ScreenRect& content) override {
        auto window = std::make_unique<FakeWindow>();
        window->frame_ = content;
        // The caller owns the window; this pointer is good only while that window lives.
        last = window.get();
        ++windowsMade;
        return window;
    }
    double now() const override { return clock; }
    void after(double seconds, std::function<void()> work) override {
        // Due times are absolute: 0.5 seconds asked for at clock 100 is stored as 100.5.
        pending.push_back({clock + seconds, std::move(work)});
    }
    std::unique_ptr<RepeatingTimer> every(double seconds, std::function<void()> work) override {
        auto timer = std::make_unique<Timer>(this);
        // The handle's address is the key, so destroying the handle ends the ticks. The first tick
        // comes one full interval from now.
        timers[timer.get()] = {seconds, clock + seconds, std::move(work)};
        return timer;
    }
    void observeScreens(std::function<void()> changed) override { screensChanged = std::move(changed); }

    // Moves the clock on, running due work and timer ticks in time order.
    void advance(double seconds) {
        // Each round jumps to the earliest due time, runs at most one piece of work and one tick,
        // and looks again, so work added by a callback still runs if it falls due by the end. From
        // clock 100, advance(1) with work due at 100.2 and a 0.5 second timer stops at 100.2,
        // 100.5 and 101, then finds 101.5 too late.
        double end = clock + seconds;
        for (;;) {
            // Any value beyond end would do: it means that nothing is due.
            double next = end + 1;
            for (auto& p : pending) next = std::min(next, p.at);
            for (auto& [_, t] : timers) next = std::min(next, t.next);
            if (next > end) break;
            // Set before the work runs, so now() and new delays count from the due time, not from
            // the end.
            clock = next;
            for (size_t i = 0; i < pending.size(); ++i) {
                if (pending[i].at <= clock) {
                    // Moved out and erased before the call, since the work may call after() and
                    // make the vector reallocate. The break then avoids going on with an outdated
                    // index.
                    auto work = std::move(pending[i].work);
                    pending.erase(pending.begin() + static_cast<long>(i));
                    work();
                    break;
                }
            }
            for (auto& [key, t] : timers) {
                if (t.next <= clock) {
                    // Counted from the old due time, which keeps the rhythm steady. The callback
                    // is copied because it may destroy its own timer, and this map entry with it;
                    // after that the iterator must not be used, hence the break.
                    t.next += t.interval;
                    auto work = t.work;
                    work();
                    break;
                }
            }
        }
        // The time after the last event passes too, even if nothing was due.
        clock = end;
    }

    FakeWindow& window() { return *last; }

    std::vector<CaptionsScreen> screenList;
    std::optional<ScreenPoint> pointerAt;
    bool superHeld = false;
    bool buttonDown = false;
    bool reduced = false;
    double clock = 100;
    FakeWindow* last = nullptr;
    int windowsMade = 0;
    std::function<void()> screensChanged;

private:
    struct Pending {
        double at;
        std::function<void()> work;
    };
    struct Tick {
        double interval;
        double next;
        std::function<void()> work;
    };
    class Timer final : public RepeatingTimer {
    public:
        explicit Timer(FakeDesktop* desktop) : desktop_(desktop) {}
        ~Timer() override { desktop_->timers.erase(this); }

    private:
        FakeDesktop* desktop_;
    };
    std::vector<Pending> pending;
    std::map<const RepeatingTimer*, Tick> timers;
};

} // namespace murmelo::captions::test
