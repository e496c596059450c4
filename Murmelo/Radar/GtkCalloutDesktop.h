#pragma once
// The callout's desktop on GTK 3: the work area of the monitor under the pointer, an undecorated,
// keep-above, skip-taskbar window that never takes focus (transparent where something composites),
// enter and leave events, timers on the default main context. The tray icon's position is not known
// on this desktop, so the callout goes to the top right of the work area.
#include "Murmelo/Radar/CalloutDesktop.h"

namespace murmelo::radar {

class GtkCalloutDesktop final : public CalloutDesktop {
public:
    std::optional<ScreenRect> mainScreen() const override;
    std::optional<Icon> trayIcon() const override { return std::nullopt; }
    bool reduceMotion() const override;
    std::unique_ptr<CalloutWindow> makeWindow() override;
    double now() const override;
    void after(double seconds, std::function<void()> work) override;
};

} // namespace murmelo::radar
