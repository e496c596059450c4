#pragma once
// The captions bar: a borderless, click-through strip near the bottom of a screen that shows the
// page in its captions role in large type. While the move key (Super) is held with the pointer over
// it, or while it is being dragged, it takes the mouse and can be moved; where it is dropped is
// stored per screen ("captionsCenter", "captionsScreen"). It tells the page its type size, whether
// the drag hint is due and whether move mode is on ("captionsLayout").
//
// Thread contract: main thread only. The host calls in; the poll timer, the press callback, the
// screens observer and the delayed actions arrive on the main loop. Delayed actions hold the bar
// weakly and carry the `generation` they saw: any later show or hide retires them.
#include "Murmelo/Captions/CaptionsDesktop.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::captions {

class CaptionsBar {
public:
    // The bar's side of the bridge, wired at launch.
    struct Hooks {
        // To the captions view only.
        std::function<void(const nlohmann::json& event)> send;
        // Makes the satellite view at "#captions", puts it into the window and attaches it to the
        // bridge as the captions view. None: the window stays empty.
        std::function<std::unique_ptr<CaptionsPage>(CaptionsWindow& window)> makePage;
        // Detaches the captions view from the bridge.
        std::function<void()> detach;
        std::function<void(std::string_view)> log; // none: the application log
    };

    static constexpr double defaultFontSize = 28;
    static constexpr double pollSeconds = 0.2;
    static constexpr double fadeInSeconds = 0.14;
    static constexpr double fadeOutSeconds = 0.11;
    // The hold outlasts the page's own linger and the fade that would follow it.
    static constexpr double holdDelay = 4 + fadeOutSeconds + 0.05;
    static constexpr ScreenRect contentRect{0, 0, 960, 142};
    static constexpr ScreenRect fallbackVisible{0, 0, 1440, 900}; // when there is no screen at all

    CaptionsBar(std::shared_ptr<CaptionsDesktop> desktop, platform::defaults::UserDefaults& defaults, Hooks hooks);
    ~CaptionsBar();
    CaptionsBar(const CaptionsBar&) = delete;
    CaptionsBar& operator=(const CaptionsBar&) = delete;

    // Idempotent: on a shown bar it only keeps polling and brings the opacity to 1.
    void show(bool animated);
    // Hides, and releases the window 10 s later unless shown again.
    void hide(bool animated);
    // Keeps the bar up for holdDelay more, then hides it without animation; a second call does nothing.
    void hold();
    // Drops the window, the page, the timer and the screens observer at once.
    void release();
    // Forgets the stored position and re-places a shown bar on the screen under the pointer.
    void resetPosition();

    // {"fontSize": integer, "hint": bool, "moving": bool}
    nlohmann::json layout() const;

    bool shown() const { return shown_; }
    bool holding() const { return holding_; }
    bool moving() const { return moving_; }
    bool hasWindow() const { return window_ != nullptr; }
    std::uint64_t generation() const { return generation_; }
    // The window, while there is one (tests and the screenshot look at it).
    CaptionsWindow* window() const { return window_.get(); }

    // Each time the bar comes up after being hidden.
    std::function<void()> onAppear;

private:
    void place(const std::optional<CaptionsScreen>& screen);
    void makeWindow();
    std::optional<CaptionsScreen> storedScreen() const;
    std::optional<CaptionsScreen> screenUnderPointer() const;
    void sendLayout();
    void startPolling();
    void poll();
    void screensChanged();
    void dragEnded();
    bool leftMouseDown();
    bool animates(bool animated) const;
    void log(std::string_view line) const;

    std::shared_ptr<CaptionsDesktop> desktop_;
    platform::defaults::UserDefaults& defaults_;
    Hooks hooks_;
    std::unique_ptr<CaptionsWindow> window_;
    std::unique_ptr<CaptionsPage> page_;
    bool shown_ = false;
    bool holding_ = false;
    std::uint64_t generation_ = 0;
    std::unique_ptr<RepeatingTimer> timer_;
    bool moving_ = false;
    bool dragging_ = false;
    std::optional<ScreenRect> dragStart_;
    std::optional<double> hintUntil_;
    double fontSize_ = defaultFontSize;
    std::shared_ptr<int> life_ = std::make_shared<int>(0); // delayed actions hold it weakly
};

} // namespace murmelo::captions
