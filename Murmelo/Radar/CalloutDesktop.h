#pragma once
// What the callout panel needs from the desktop, as a narrow seam: the screen it goes on, the tray
// icon when its position is known, one window, timers on the main loop, and the view that shows the
// callout page. The GTK backend is GtkCalloutDesktop; the tests use a fake with a manual clock.
// Geometry is in screen points with the origin at the bottom left and y upwards (ScreenRect.h).
// Thread contract: main thread only; every callback given here is called on the main thread.
#include "MurmeloCore/Shared/ScreenRect.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace murmelo::radar {

// The callout's window: borderless, above other windows, never focused, left out of the task bar.
class CalloutWindow {
public:
    virtual ~CalloutWindow() = default;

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
    // Holds the view that shows the page, sized to the window; nullptr removes it.
    virtual void setContent(GtkWidget* view) = 0;
    // What screen readers read for the window: the announcement of an offer.
    virtual void setAccessibleName(const std::string& name) = 0;

    // The pointer entered (true) or left (false) the window.
    std::function<void(bool inside)> onHover;
};

// The view that shows the page in its callout role ("#callout"), attached to the bridge. Dropping it
// removes it from its window.
class CalloutPage {
public:
    virtual ~CalloutPage() = default;
};

class CalloutDesktop {
public:
    struct Icon {
        ScreenRect frame;  // the tray icon on screen
        ScreenRect screen; // the visible frame of the screen that shows it
    };

    virtual ~CalloutDesktop() = default;

    // The work area of the monitor under the pointer (the primary one without a pointer); none
    // without any monitor.
    virtual std::optional<ScreenRect> mainScreen() const = 0;
    // The tray icon, when the desktop tells where it is.
    virtual std::optional<Icon> trayIcon() const = 0;
    // True where fades should not run: the user asked for no animations, or nothing composites.
    virtual bool reduceMotion() const = 0;
    virtual std::unique_ptr<CalloutWindow> makeWindow() = 0;

    virtual double now() const = 0; // monotonic seconds
    // Runs `work` once on the main loop after `seconds`.
    virtual void after(double seconds, std::function<void()> work) = 0;
};

} // namespace murmelo::radar
