#pragma once
// What the captions bar needs from the desktop, as a narrow seam: the screens, the pointer and the
// keys, the bar's one window, timers on the main loop, and the view that shows the captions page.
// The GTK backend is GtkCaptionsDesktop; the tests drive the bar through a fake with a manual clock.
// Geometry is in screen points with the origin at the bottom left and y upwards (ScreenRect.h).
// Thread contract: main thread only; every callback given here is called on the main thread.
#include "MurmeloCore/Shared/ScreenRect.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace murmelo::captions {

struct CaptionsScreen {
    std::string name;   // the monitor's model, or "Monitor N"
    ScreenRect frame;   // full frame
    ScreenRect visible; // work area
};

// The bar's window: borderless, never focused, above other windows, click-through unless told.
class CaptionsWindow {
public:
    virtual ~CaptionsWindow() = default;

    virtual ScreenRect frame() const = 0;
    virtual void setFrame(const ScreenRect& frame) = 0;
    virtual bool isVisible() const = 0;
    // Mapped above other windows without being activated.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    // Animates the opacity; `done` runs once at the end (not when interrupted by setAlpha or orderOut).
    virtual void animateAlpha(double to, double seconds, std::function<void()> done) = 0;
    // False: clicks pass through to the window below.
    virtual void setAcceptsMouse(bool accepts) = 0;
    // Starts the desktop's window move from the press being handled (only inside onLeftMouseDown).
    virtual void beginDrag() = 0;
    // Holds the view that shows the page, sized to the window; nullptr removes it.
    virtual void setContent(GtkWidget* view) = 0;
    // The index of the screen the window is on in screens(), if any.
    virtual std::optional<std::size_t> screenIndex() const = 0;

    // A left-button press on the window: true swallows it.
    std::function<bool()> onLeftMouseDown;
};

// The view that shows the page in its captions role ("#captions"). Dropping it removes it from its
// window.
class CaptionsPage {
public:
    virtual ~CaptionsPage() = default;
};

// A repeating timer; dropping it stops it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

class CaptionsDesktop {
public:
    virtual ~CaptionsDesktop() = default;

    // Connected screens, the primary first.
    virtual std::vector<CaptionsScreen> screens() const = 0;
    virtual std::optional<ScreenPoint> pointer() const = 0;
    // The key that turns on move mode while held with the pointer over the bar (Super).
    virtual bool moveKeyHeld() const = 0;
    virtual bool leftButtonDown() const = 0;
    // True where fades should not run: the user asked for no animations, or nothing composites.
    virtual bool reduceMotion() const = 0;

    virtual std::unique_ptr<CaptionsWindow> makeWindow(const ScreenRect& content) = 0;

    virtual double now() const = 0; // monotonic seconds
    // Runs `work` once on the main loop after `seconds`.
    virtual void after(double seconds, std::function<void()> work) = 0;
    virtual std::unique_ptr<RepeatingTimer> every(double seconds, std::function<void()> work) = 0;
    // Called when monitors come, go or change; one observer, empty to stop.
    virtual void observeScreens(std::function<void()> changed) = 0;
};

} // namespace murmelo::captions
