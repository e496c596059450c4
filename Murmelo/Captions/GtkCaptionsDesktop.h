#pragma once
// The captions bar's desktop on GTK 3: monitors from GdkMonitor (the primary first, named by their
// model), the pointer and its modifier state from the default seat, timers on the GLib main context,
// and the bar's window: an undecorated, keep-above, sticky, skip-taskbar toplevel of the
// notification type that never takes focus, with an empty input shape (clicks pass through) except
// in move mode. Transparent (RGBA visual) only where a compositor runs; without one, fades are off
// (reduceMotion) and the page's own background shows.
// Thread contract: main thread only (GTK's); callbacks arrive from the GLib main loop. Needs an
// initialised GTK with a display.
#include "Murmelo/Captions/CaptionsDesktop.h"

namespace murmelo::captions {

class GtkCaptionsDesktop final : public CaptionsDesktop {
public:
    GtkCaptionsDesktop();
    ~GtkCaptionsDesktop() override;

    std::vector<CaptionsScreen> screens() const override;
    std::optional<ScreenPoint> pointer() const override;
    bool moveKeyHeld() const override;
    bool leftButtonDown() const override;
    bool reduceMotion() const override;
    std::unique_ptr<CaptionsWindow> makeWindow(const ScreenRect& content) override;
    double now() const override;
    void after(double seconds, std::function<void()> work) override;
    std::unique_ptr<RepeatingTimer> every(double seconds, std::function<void()> work) override;
    void observeScreens(std::function<void()> changed) override;

private:
    unsigned modifierState() const;

    std::function<void()> screensChanged_;
    unsigned long handlers_[3] = {0, 0, 0};
};

} // namespace murmelo::captions
